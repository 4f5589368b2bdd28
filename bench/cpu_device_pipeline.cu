// The program's source as it is, its main renamed out of the way so that the
// benchmark can call its pipeline directly.
#define main softmaxProgramMain
#include "../src/softmax.cu"
#undef main

#include "cpu_device_pipeline.h"

namespace bench {

int runProgramSoftmax(const float* input, float* output, int n) {
  return static_cast<int>(softmax(input, output, n));
}

}  // namespace bench
