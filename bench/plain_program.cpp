// The softmax program's job done plainly on the host: the softmax of 0, 1, ..., 1023
// printed on one line with the same stream formatting. run.sh times a whole run of
// this against the CPU device running the CUDA program.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "plain_softmax.h"

int main() {
  constexpr int count = 1024;
  float input[count];
  float output[count];
  for (int i = 0; i < count; ++i) {
    input[i] = static_cast<float>(i);
  }
  bench::plainSoftmax(input, output, count);

  for (int j = 0; j < count; ++j) {
    std::cout << output[j] << " ";
  }
  std::cout << '\n' << std::flush;
  if (!std::cout) {
    std::fprintf(stderr, "plain_program: writing to standard output failed: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
