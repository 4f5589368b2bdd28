// Launches a GPU refuses before running anything: a configuration outside the
// device's limits, something that is not a registered kernel, a stream that does not
// exist. The refused kernel would mark the buffer, so the child can tell it never ran.
#include <cuda_runtime.h>

#include <cstdint>

#include "hostile_case.h"

extern "C" __global__ void markEveryThread(int* out) {
  out[(blockIdx.x * blockDim.x + threadIdx.x) % hostile::kInts] = -1;
}

namespace {

using hostile::Case;
using hostile::launch;
using hostile::Outcome;

// A host function that was never registered as a kernel.
void neverRegistered(int*) {}

cudaError_t launchAt(const void* function, int* data) {
  void* args[] = {&data};
  return cudaLaunchKernel(function, dim3(1), dim3(32), args, 0, nullptr);
}

const bool kAdded = hostile::addCases({
    {"BlockOf1025Threads", Outcome::Refused,
     [](int* data) { return launch(markEveryThread, dim3(1), dim3(1025), 0, data); }},
    {"GridOfZeroBlocks", Outcome::Refused,
     [](int* data) { return launch(markEveryThread, dim3(0), dim3(32), 0, data); }},
    {"GridXOf2To31Blocks", Outcome::Refused,
     [](int* data) { return launch(markEveryThread, dim3(1u << 31), dim3(32), 0, data); }},
    // 2^32 + 64 bytes: as a 32-bit count it would be 64, which fits.
    {"DynamicSharedBeyond32Bits", Outcome::Refused,
     [](int* data) { return launch(markEveryThread, dim3(1), dim3(32), (size_t{1} << 32) + 64, data); }},
    {"DynamicSharedOneWordTooMany", Outcome::Refused,
     [](int* data) { return launch(markEveryThread, dim3(1), dim3(32), 48 * 1024 + 4, data); }},
    {"NeverRegisteredFunction", Outcome::Refused,
     [](int* data) { return launchAt(reinterpret_cast<const void*>(neverRegistered), data); }},
    {"InsideAKernelStub", Outcome::Refused,
     [](int* data) { return launchAt(reinterpret_cast<const char*>(markEveryThread) + 1, data); }},
    {"DevicePointerAsKernel", Outcome::Refused, [](int* data) { return launchAt(data, data); }},
    {"NoArgumentArray", Outcome::Refused,
     [](int*) {
       return cudaLaunchKernel(reinterpret_cast<const void*>(markEveryThread), dim3(1), dim3(32), nullptr, 0,
                               nullptr);
     }},
    {"NullArgumentPointer", Outcome::Refused,
     [](int*) {
       void* args[] = {nullptr};
       return cudaLaunchKernel(reinterpret_cast<const void*>(markEveryThread), dim3(1), dim3(32), args, 0,
                               nullptr);
     }},
    {"StreamThatNeverExisted", Outcome::Refused,
     [](int* data) {
       void* args[] = {&data};
       return cudaLaunchKernel(reinterpret_cast<const void*>(markEveryThread), dim3(1), dim3(32), args, 0,
                               reinterpret_cast<cudaStream_t>(uintptr_t{0x5eed}));
     }},
});

}  // namespace
