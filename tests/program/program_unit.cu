// The program's source unit, unchanged; only its main is renamed so that the test
// framework's main can run.
#define main softmaxProgramMain
#include "softmax.cu"
#undef main

#include "program_unit.h"

namespace programunit {

int const kThreadsPerBlock = threadsPerBlock;
size_t const kReductionSharedBytes = reductionSharedBytes;

cudaError_t launchAsPipeline(Kernel kernel, int numBlocks, void** args, size_t sharedBytes) {
  void const* entry = nullptr;
  switch (kernel) {
    case Kernel::FindMax:
      entry = reinterpret_cast<void const*>(&findMax);
      break;
    case Kernel::ComputeExp:
      entry = reinterpret_cast<void const*>(&computeExp);
      break;
    case Kernel::ComputeSum:
      entry = reinterpret_cast<void const*>(&computeSum);
      break;
    case Kernel::ComputeSoftmax:
      entry = reinterpret_cast<void const*>(&computeSoftmax);
      break;
  }
  return launch(entry, numBlocks, args, sharedBytes);
}

}  // namespace programunit
