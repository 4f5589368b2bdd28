// A kernel that faults leaves the device unusable, as on a GPU: its launch still
// succeeds (launches are asynchronous there), the fault is reported once on stderr,
// and the next call and every later one return the fault's error. Each case runs in
// a child process, since the error never goes away.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/host_blocks.h"

// Kernels stay outside the anonymous namespace so that messages name them plainly.
__global__ void writePastTheEnd(int* data, int n) { data[n + threadIdx.x] = 1; }

__global__ void readMisaligned(const int* data, int* out) {
  const char* bytes = reinterpret_cast<const char*>(data);
  out[threadIdx.x] = *reinterpret_cast<const int*>(bytes + 2);
}

// Threads of one block wait at two different barriers: a GPU would hang.
__global__ void splitBarrier(int* out) {
  if (threadIdx.x < 16) {
    out[threadIdx.x] = 1;
    asm volatile("bar.sync 0;" ::: "memory");
  } else {
    out[threadIdx.x] = 2;
    asm volatile("bar.sync 0;" ::: "memory");
    out[threadIdx.x] = 3;
  }
}

__global__ void traps(int* out) {
  out[threadIdx.x] = 1;
  if (threadIdx.x == 5) asm volatile("trap;");
}

namespace {

struct FaultCase {
  const char* name;
  cudaError_t (*launch)(int* data, int n);  // what the launch call itself returns
  cudaError_t error;
  const char* message;  // a regular expression the stderr must match
};
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

// cudaLaunchKernel, whose result a <<<>>> launch does not show.
template <class... Params, class... Args>
cudaError_t launch(void (*kernel)(Params...), dim3 grid, dim3 block, Args... args) {
  void* pointers[] = {&args...};
  return cudaLaunchKernel(reinterpret_cast<const void*>(kernel), grid, block, pointers, 0, nullptr);
}

int report(const char* what, cudaError_t got, cudaError_t want) {
  if (got == want) return 0;
  std::fprintf(stderr, "%s: %s, expected %s\n", what, cudaGetErrorName(got), cudaGetErrorName(want));
  return 1;
}

// The child's whole run; exits 0 when every call behaved as on a GPU.
void faultAndObserve(const FaultCase& fault) {
  const int n = 64;
  int* data = nullptr;
  if (cudaMalloc(&data, n * sizeof(int)) != cudaSuccess) std::exit(3);
  int failures = 0;
  failures += report("the launch", fault.launch(data, n), cudaSuccess);
  failures += report("cudaDeviceSynchronize", cudaDeviceSynchronize(), fault.error);
  int host[n];
  failures += report("cudaMemcpy", cudaMemcpy(host, data, sizeof host, cudaMemcpyDeviceToHost), fault.error);
  void* more = nullptr;
  failures += report("cudaMalloc", cudaMalloc(&more, 16), fault.error);
  failures += report("cudaGetLastError", cudaGetLastError(), fault.error);
  failures += report("cudaGetLastError again", cudaGetLastError(), fault.error);
  failures += report("cudaPeekAtLastError", cudaPeekAtLastError(), fault.error);
  writePastTheEnd<<<1, 1>>>(data, 0);
  failures += report("a later launch", cudaGetLastError(), fault.error);
  failures += report("cudaFree", cudaFree(data), fault.error);
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, IsStickyAndReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(faultAndObserve(GetParam()), ::testing::ExitedWithCode(0), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Fault,
    ::testing::Values(
        FaultCase{"OutOfBoundsGlobalWrite",
                  [](int* data, int n) { return launch(writePastTheEnd, dim3(2), dim3(32), data, n); },
                  cudaErrorIllegalAddress,
                  "_Z15writePastTheEndPii.*line [0-9]+.*illegal address"},
        // A freed large block is kept for reuse, still mapped, yet no allocation.
        FaultCase{"WriteToAFreedLargeBlock",
                  [](int*, int) {
                    int* freed = nullptr;
                    if (cudaMalloc(&freed, cpudev::runtime::kLargeBlockBytes) != cudaSuccess) return cudaErrorUnknown;
                    if (cudaFree(freed) != cudaSuccess) return cudaErrorUnknown;
                    if (cpudev::runtime::hostBlocks().stats().keptBlocks == 0) return cudaErrorUnknown;
                    return launch(writePastTheEnd, dim3(1), dim3(32), freed, 0);
                  },
                  cudaErrorIllegalAddress,
                  "_Z15writePastTheEndPii.*line [0-9]+.*illegal address"},
        FaultCase{"MisalignedLoad",
                  [](int* data, int) {
                    return launch(readMisaligned, dim3(1), dim3(4), static_cast<const int*>(data), data + 8);
                  },
                  cudaErrorMisalignedAddress, "_Z14readMisalignedPKiPi.*misaligned"},
        FaultCase{"BarrierDeadlock", [](int* data, int) { return launch(splitBarrier, dim3(1), dim3(32), data); },
                  cudaErrorLaunchFailure, "_Z12splitBarrierPi.*deadlock"},
        FaultCase{"Trap", [](int* data, int) { return launch(traps, dim3(1), dim3(32), data); }, cudaErrorLaunchFailure,
                  "_Z5trapsPi.*trap"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
