// A module of its own with a recursive device function, which nvcc keeps as a .func
// called from the kernel: the CPU device runs no calls, so the module fails to load.
#include <cuda_runtime.h>

#include "hostile_case.h"

namespace {
__device__ __noinline__ int depthOf(int n) { return n <= 0 ? 0 : 1 + depthOf(n - 1); }
}  // namespace

extern "C" __global__ void recurse(int* out) { out[threadIdx.x] = depthOf(static_cast<int>(threadIdx.x)); }

namespace {
const bool kAdded = hostile::addCases({
    {"RecursiveDeviceFunction", hostile::Outcome::ModuleFails,
     [](int* data) { return hostile::launch(recurse, dim3(1), dim3(32), 0, data); }},
});
}  // namespace
