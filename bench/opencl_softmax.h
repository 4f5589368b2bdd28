// The softmax pipeline on an OpenCL CPU device (PoCL here), phase for phase the CUDA
// program's: the same work-group size, trees, host folds and blocking transfers, with
// kernels written for OpenCL C in softmax_kernels.cl.
#pragma once

#include <memory>
#include <string>

namespace bench {

class OpenClSoftmax {
 public:
  // Finds the first OpenCL CPU device and builds the kernels for it. Throws
  // std::runtime_error naming the failed call (and the build log, for a build failure).
  OpenClSoftmax();
  ~OpenClSoftmax();
  OpenClSoftmax(const OpenClSoftmax&) = delete;
  OpenClSoftmax& operator=(const OpenClSoftmax&) = delete;

  std::string deviceName() const;

  // One whole pipeline call, as the program's softmax(): buffers created, input
  // written, four kernels with the two folds between them, output read, buffers
  // released. Throws std::runtime_error on any failed call; n must be in 1 ... 2^31 - 256.
  void run(const float* input, float* output, int n);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
