// Fat binaries registered by hand at start-up, the way nvcc's start-up code registers
// its own: one sound module (a zstd-compressed PTX entry) and damaged copies of it,
// each with one kernel. The damaged ones are cases of their own (damaged_modules.cpp).
#pragma once

#include <cuda_runtime_api.h>

namespace hostile {

// The sound hand-made module's kernel writes out[i] = kHandMadeBase + i for its 64
// threads.
constexpr int kHandMadeBase = 40;
cudaError_t launchHandMade(int* out);

}  // namespace hostile
