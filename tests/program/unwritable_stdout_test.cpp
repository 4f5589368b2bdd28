// A full disk under standard output: the program must notice that its output was
// lost, say so and fail, instead of exiting 0 with nothing written.

#include <gtest/gtest.h>

#include "child_process.h"
#include "text_lines.h"

namespace programtests {
namespace {

TEST(ProgramStdout, ThatCannotBeWrittenIsReportedWithAFailingExit) {
  ChildOptions options;
  options.stdoutPath = "/dev/full";
  options.environment["CPU_DEVICE_LEAK_CHECK"] = "1";
  ChildResult const run = runChild(SOFTMAX_CPU_PROGRAM, options);
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_NE(run.exitCode, 0) << describe(run);
  std::vector<std::string> const lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << describe(run);
  EXPECT_FALSE(lines[0].empty());
  EXPECT_FALSE(contains(lines[0], "leak")) << lines[0];
}

}  // namespace
}  // namespace programtests
