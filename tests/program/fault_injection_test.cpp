// Each runtime call of the program failing in turn, through the CPU device's
// CPU_DEVICE_FAIL, with its leak check on: the program must report that one call,
// print nothing on stdout, fail, and still free every buffer it holds.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "cuda_error_text.h"
#include "text_lines.h"

namespace programtests {
namespace {

struct FaultCase {
  const char* name;
  const char* fail;        // the CPU_DEVICE_FAIL value
  const char* entryPoint;  // the runtime call the report must name
  const char* operand;     // what identifies which of its calls failed
  const char* error;       // the cudaError_t whose text the report must carry
  int leakedBytes;         // the buffer a failed cudaFree leaves behind, 0 for none
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// n = 1024: deviceInput and deviceOutput are 4096 bytes, the block arrays 16. Copies:
// the input up, then the block maxima, the block sums and the output down. Launches
// in pipeline order.
FaultCase const kFaults[] = {
    {"Malloc1", "cudaMalloc:1", "cudaMalloc", "deviceInput", "cudaErrorMemoryAllocation", 0},
    {"Malloc2", "cudaMalloc:2", "cudaMalloc", "deviceOutput", "cudaErrorMemoryAllocation", 0},
    {"Malloc3", "cudaMalloc:3", "cudaMalloc", "deviceBlockMax", "cudaErrorMemoryAllocation", 0},
    {"Malloc4", "cudaMalloc:4", "cudaMalloc", "deviceBlockSum", "cudaErrorMemoryAllocation", 0},
    {"Memcpy1", "cudaMemcpy:1", "cudaMemcpy", "deviceInput", "cudaErrorInvalidValue", 0},
    {"Memcpy2", "cudaMemcpy:2", "cudaMemcpy", "BlockMax", "cudaErrorInvalidValue", 0},
    {"Memcpy3", "cudaMemcpy:3", "cudaMemcpy", "BlockSum", "cudaErrorInvalidValue", 0},
    {"Memcpy4", "cudaMemcpy:4", "cudaMemcpy", "deviceOutput", "cudaErrorInvalidValue", 0},
    {"Launch1", "cudaLaunchKernel:1", "cudaLaunchKernel", "findMax", "cudaErrorLaunchFailure", 0},
    {"Launch2", "cudaLaunchKernel:2", "cudaLaunchKernel", "computeExp", "cudaErrorLaunchFailure", 0},
    {"Launch3", "cudaLaunchKernel:3", "cudaLaunchKernel", "computeSum", "cudaErrorLaunchFailure", 0},
    {"Launch4", "cudaLaunchKernel:4", "cudaLaunchKernel", "computeSoftmax", "cudaErrorLaunchFailure",
     0},
    {"Free1", "cudaFree:1", "cudaFree", "deviceInput", "cudaErrorInvalidValue", 4096},
    {"Free2", "cudaFree:2", "cudaFree", "deviceOutput", "cudaErrorInvalidValue", 4096},
    {"Free3", "cudaFree:3", "cudaFree", "deviceBlockMax", "cudaErrorInvalidValue", 16},
    {"Free4", "cudaFree:4", "cudaFree", "deviceBlockSum", "cudaErrorInvalidValue", 16},
    // An error named in the option replaces the call's usual one.
    {"MallocNamedError", "cudaMalloc:1:cudaErrorInvalidValue", "cudaMalloc", "deviceInput",
     "cudaErrorInvalidValue", 0},
    {"MemcpyNamedError", "cudaMemcpy:4:cudaErrorIllegalAddress", "cudaMemcpy", "deviceOutput",
     "cudaErrorIllegalAddress", 0},
    {"LaunchNamedError", "cudaLaunchKernel:3:cudaErrorInvalidConfiguration", "cudaLaunchKernel",
     "computeSum", "cudaErrorInvalidConfiguration", 0},
};

bool mentionsNumber(const std::string& line, int number) {
  return std::regex_search(line, std::regex("(^|[^0-9])" + std::to_string(number) + "([^0-9]|$)"));
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, ReportsTheCallFailsAndFreesWhatItHolds) {
  FaultCase const& fault = GetParam();
  ChildOptions options;
  options.environment["CPU_DEVICE_FAIL"] = fault.fail;
  options.environment["CPU_DEVICE_LEAK_CHECK"] = "1";
  ChildResult const run = runChild(SOFTMAX_CPU_PROGRAM, options);

  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_NE(run.exitCode, 0) << describe(run);
  EXPECT_EQ(run.out, "");

  std::vector<std::string> reports;
  std::vector<std::string> leaks;
  for (std::string const& line : splitLines(run.err)) {
    (contains(line, "leak") ? leaks : reports).push_back(line);
  }
  ASSERT_EQ(reports.size(), 1u) << describe(run);
  std::string const& report = reports[0];
  std::string const text = realRuntimeErrorText(fault.error);
  ASSERT_FALSE(text.empty()) << fault.error;
  EXPECT_TRUE(contains(report, fault.entryPoint)) << report;
  EXPECT_TRUE(contains(report, fault.operand)) << report;
  EXPECT_TRUE(contains(report, text)) << "expected \"" << text << "\" in: " << report;

  if (fault.leakedBytes == 0) {
    EXPECT_TRUE(leaks.empty()) << describe(run);
  } else {
    ASSERT_EQ(leaks.size(), 1u) << describe(run);
    EXPECT_TRUE(mentionsNumber(leaks[0], fault.leakedBytes)) << leaks[0];
  }
}

INSTANTIATE_TEST_SUITE_P(EachRuntimeCall, FaultInjection, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// The same leak check with no fault injected: a clean run leaves nothing behind.
TEST(FaultInjectionBaseline, ACleanRunReportsNoLeak) {
  ChildOptions options;
  options.environment["CPU_DEVICE_LEAK_CHECK"] = "1";
  ChildResult const run = runChild(SOFTMAX_CPU_PROGRAM, options);
  EXPECT_TRUE(run.exited && run.exitCode == 0) << describe(run);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace programtests
