// The program's softmax() of fixed pseudo-random inputs (sizes from 1 to 2^20, values
// spread over ranges from 1 to 1000), written as raw floats: run against two builds of
// the CPU device, the files show whether their arithmetic is bit for bit the same.
//
//   softmax_outputs <file>
#define main softmaxProgramMain
#include "../src/softmax.cu"
#undef main

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: softmax_outputs <file>\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 2;
  }
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int n : {1, 255, 257, 1000, 1024, 65536 + 7, 1 << 20}) {
    for (float range : {1.0f, 30.0f, 1000.0f}) {
      std::vector<float> input(static_cast<size_t>(n)), output(static_cast<size_t>(n));
      for (float& x : input) x = (float(next() >> 8) / 16777216.0f - 0.5f) * 2 * range;
      if (softmax(input.data(), output.data(), n) != cudaSuccess) return 1;
      if (std::fwrite(output.data(), sizeof(float), output.size(), out) != output.size()) return 1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
