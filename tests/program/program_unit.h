// The program's own softmax() and kernels, compiled from its source unit as it is
// (program_unit.cu), for tests that call them directly on the CPU device.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>

// Defined by the program at global scope.
cudaError_t softmax(float const* input, float* output, int n);

namespace programunit {

enum class Kernel { FindMax, ComputeExp, ComputeSum, ComputeSoftmax };

// The program's own block size and reduction shared-memory size.
extern int const kThreadsPerBlock;
extern size_t const kReductionSharedBytes;

// Launches `kernel` through the program's own launch helper: grid (numBlocks, 1, 1),
// block (kThreadsPerBlock, 1, 1), the legacy default stream.
cudaError_t launchAsPipeline(Kernel kernel, int numBlocks, void** args, size_t sharedBytes);

}  // namespace programunit
