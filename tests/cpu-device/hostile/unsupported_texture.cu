// A module of its own whose PTX fetches from a texture, which the CPU device has no
// notion of: the module fails to load and the message names the line.
#include <cuda_runtime.h>

#include "hostile_case.h"

extern "C" __global__ void fetchFromATexture(cudaTextureObject_t texture, int* out) {
  out[threadIdx.x] = static_cast<int>(tex1Dfetch<float>(texture, static_cast<int>(threadIdx.x)));
}

namespace {
const bool kAdded = hostile::addCases({
    {"TextureFetch", hostile::Outcome::ModuleFails,
     [](int* data) {
       return hostile::launch(fetchFromATexture, dim3(1), dim3(32), 0, cudaTextureObject_t{0}, data);
     }},
});
}  // namespace
