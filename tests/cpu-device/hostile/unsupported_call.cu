// A module of its own with a recursive device function (two calls of itself, which nvcc
// cannot turn into a loop): the CPU device inlines device functions, which recursion
// cannot be, so the module fails to load.
#include <cuda_runtime.h>

#include "hostile_case.h"

namespace {
__device__ __noinline__ int fibonacci(int n) { return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2); }
}  // namespace

extern "C" __global__ void recurse(int* out) { out[threadIdx.x] = fibonacci(static_cast<int>(threadIdx.x)); }

namespace {
const bool kAdded = hostile::addCases({
    {"RecursiveDeviceFunction", hostile::Outcome::ModuleFails,
     [](int* data) { return hostile::launch(recurse, dim3(1), dim3(32), 0, data); }},
});
}  // namespace
