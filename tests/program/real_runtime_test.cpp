// build/softmax links NVIDIA's runtime; where there is no usable GPU its first runtime
// call fails, and the program must say so and stop cleanly.

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "cuda_error_text.h"
#include "text_lines.h"

namespace programtests {
namespace {

TEST(ProgramWithoutGpu, ReportsTheFailedCallOnOneLineAndExitsOne) {
  if (access("/dev/nvidia0", F_OK) == 0) GTEST_SKIP() << "a GPU is present: the program runs";
  ChildResult const run = runChild(SOFTMAX_PROGRAM);
  EXPECT_TRUE(run.exited && run.exitCode == 1) << describe(run);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> const lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << describe(run);
  EXPECT_EQ(run.err.back(), '\n');
  // The first runtime call the program makes is the first cudaMalloc.
  EXPECT_TRUE(contains(lines[0], "cudaMalloc")) << lines[0];
  // Without a driver the runtime says one of these two.
  std::string const noDriver = realRuntimeErrorText("cudaErrorInsufficientDriver");
  std::string const noDevice = realRuntimeErrorText("cudaErrorNoDevice");
  ASSERT_FALSE(noDriver.empty());
  ASSERT_FALSE(noDevice.empty());
  EXPECT_TRUE(contains(lines[0], noDriver) || contains(lines[0], noDevice)) << lines[0];
}

}  // namespace
}  // namespace programtests
