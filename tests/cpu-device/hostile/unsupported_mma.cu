// A module of its own whose PTX holds a tensor-core instruction: the CPU device cannot
// load it, and says which line and instruction form stopped it.
#include <cuda_runtime.h>

#include "hostile_case.h"

extern "C" __global__ void multiplyOnTensorCores(int* out) {
  const unsigned a0 = threadIdx.x, a1 = threadIdx.x + 1, b0 = threadIdx.x + 2;
  float d0, d1, d2, d3;
  asm volatile(
      "mma.sync.aligned.m16n8k8.row.col.f32.f16.f16.f32 {%0,%1,%2,%3}, {%4,%5}, {%6}, "
      "{%7,%7,%7,%7};"
      : "=f"(d0), "=f"(d1), "=f"(d2), "=f"(d3)
      : "r"(a0), "r"(a1), "r"(b0), "f"(0.0f));
  out[threadIdx.x] = static_cast<int>(d0 + d1 + d2 + d3);
}

namespace {
const bool kAdded = hostile::addCases({
    {"TensorCoreMmaSync", hostile::Outcome::ModuleFails,
     [](int* data) { return hostile::launch(multiplyOnTensorCores, dim3(1), dim3(32), 0, data); }},
});
}  // namespace
