// The runtime's error names and texts against NVIDIA's own runtime, linked into this
// test alone (it answers these without a GPU), and the mapping of the CPU device's
// errors to the codes a GPU reports.
#include <gtest/gtest.h>

#include <string>

#include "runtime/cuda_errors.h"

namespace cpudev::runtime {
namespace {

TEST(ErrorTexts, MatchTheRealRuntimeForEveryCodeTheyName) {
  int named = 0;
  for (int code = 0; code < 1000; ++code) {
    auto error = static_cast<cudaError_t>(code);
    std::string ours = errorName(error);
    if (ours == "unrecognized error code") continue;
    ++named;
    EXPECT_EQ(ours, cudaGetErrorName(error)) << "code " << code;
    EXPECT_STREQ(errorString(error), cudaGetErrorString(error)) << ours;
    cudaError_t parsed = cudaSuccess;
    if (error != cudaSuccess) {
      EXPECT_TRUE(parseErrorName(ours, parsed)) << ours;
      EXPECT_EQ(parsed, error) << ours;
    }
  }
  // The errors the CPU device itself produces must all be among them.
  for (cudaError_t error : {cudaErrorIllegalAddress, cudaErrorInvalidConfiguration,
                            cudaErrorInvalidDeviceFunction, cudaErrorInvalidPtx,
                            cudaErrorNoKernelImageForDevice, cudaErrorInvalidKernelImage,
                            cudaErrorLaunchFailure, cudaErrorMisalignedAddress,
                            cudaErrorIllegalInstruction, cudaErrorLaunchOutOfResources,
                            cudaErrorMemoryAllocation, cudaErrorInvalidValue}) {
    EXPECT_STRNE(errorName(error), "unrecognized error code") << cudaGetErrorName(error);
  }
  EXPECT_GT(named, 12);
}

TEST(ErrorTexts, UnknownCodesAndNamesAreRefused) {
  EXPECT_STREQ(errorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
  EXPECT_STREQ(errorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
  cudaError_t parsed = cudaErrorUnknown;
  EXPECT_FALSE(parseErrorName("cudaErrorNoSuchThing", parsed));
  EXPECT_FALSE(parseErrorName("cudaSuccess", parsed));
  EXPECT_FALSE(parseErrorName("cudaerrorinvalidvalue", parsed));
  EXPECT_EQ(parsed, cudaErrorUnknown);
}

struct Mapping {
  ErrorCode code;
  cudaError_t cuda;
};
void PrintTo(const Mapping& mapping, std::ostream* out) { *out << nameOf(mapping.code); }

class ErrorMapping : public ::testing::TestWithParam<Mapping> {};

TEST_P(ErrorMapping, GivesWhatAGpuReports) { EXPECT_EQ(toCudaError(GetParam().code), GetParam().cuda); }

INSTANTIATE_TEST_SUITE_P(
    EachPhase, ErrorMapping,
    ::testing::Values(Mapping{ErrorCode::Success, cudaSuccess},
                      Mapping{ErrorCode::BadWrapper, cudaErrorInvalidKernelImage},
                      Mapping{ErrorCode::NoPtx, cudaErrorNoKernelImageForDevice},
                      Mapping{ErrorCode::Syntax, cudaErrorInvalidPtx},
                      Mapping{ErrorCode::Unsupported, cudaErrorInvalidPtx},
                      Mapping{ErrorCode::InvalidConfiguration, cudaErrorInvalidConfiguration},
                      Mapping{ErrorCode::InvalidDeviceFunction, cudaErrorInvalidDeviceFunction},
                      Mapping{ErrorCode::IllegalAddress, cudaErrorIllegalAddress},
                      Mapping{ErrorCode::MisalignedAddress, cudaErrorMisalignedAddress},
                      Mapping{ErrorCode::BarrierDeadlock, cudaErrorLaunchFailure},
                      Mapping{ErrorCode::Trap, cudaErrorLaunchFailure}));

}  // namespace
}  // namespace cpudev::runtime
