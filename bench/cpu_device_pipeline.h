// The program's own softmax pipeline (src/softmax.cu, unchanged), built by nvcc and
// run by whichever CUDA runtime the benchmark is linked with: the CPU device's.
#pragma once

namespace bench {

// softmax(input, output, n) from the program; returns its cudaError_t as an int
// (0 is success) so that callers need no CUDA header.
int runProgramSoftmax(const float* input, float* output, int n);

}  // namespace bench
