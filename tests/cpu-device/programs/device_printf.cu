// printf in kernels: the text of every printing thread, with integers, floats, doubles,
// long longs, chars and a string from device memory, against the host's printf of the
// same values; half the threads diverge away from the call, and each call's result is
// its argument count. Standard output goes to a file that the program reads back.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "program_check.h"

// Three ints, then a pointer and a double after a char: both need padding to 8 bytes.
#define REPORT_FORMAT "block %d thread %02d: %5d of %s|%-4x|%.3f|%c|%e|%lld|%%\n"

__global__ void report(const char* name, int base, float scale, double offset, long long big,
                       int* results) {
  const int t = threadIdx.x;
  int result = -100;
  if (t % 2 == 0) {
    result = printf(REPORT_FORMAT, blockIdx.x, t, base + t, name, t * 17, scale * t, 'a' + t % 26,
                    offset + t, big * t);
  }
  if (t == 0) printf("block %d done\n", blockIdx.x);
  results[blockIdx.x * blockDim.x + t] = result;
}

int main() {
  char path[] = "/tmp/device_printf_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || std::freopen(path, "w", stdout) == nullptr) {
    std::fprintf(stderr, "cannot send standard output to %s\n", path);
    return 2;
  }
  close(fd);

  const char name[] = "device string";
  const int blocks = 2, threads = 40, base = 1000;
  const float scale = 0.25f;
  const double offset = 1e-3;
  const long long big = 123456789012LL;
  char* dName = nullptr;
  int* dResults = nullptr;
  CHECK_CUDA(cudaMalloc(&dName, sizeof name));
  CHECK_CUDA(cudaMalloc(&dResults, blocks * threads * sizeof(int)));
  CHECK_CUDA(cudaMemcpy(dName, name, sizeof name, cudaMemcpyHostToDevice));
  report<<<blocks, threads>>>(dName, base, scale, offset, big, dResults);
  CHECK_CUDA(cudaGetLastError());
  CHECK_CUDA(cudaDeviceSynchronize());
  std::vector<int> results(blocks * threads);
  CHECK_CUDA(cudaMemcpy(results.data(), dResults, results.size() * sizeof(int),
                        cudaMemcpyDeviceToHost));
  std::fflush(stdout);

  std::vector<std::string> want, got;
  for (int b = 0; b < blocks; ++b) {
    want.push_back("block " + std::to_string(b) + " done");
    for (int t = 0; t < threads; t += 2) {
      char line[256];
      std::snprintf(line, sizeof line, REPORT_FORMAT, b, t, base + t, name, t * 17, scale * t,
                    'a' + t % 26, offset + t, big * t);
      want.emplace_back(line, std::strlen(line) - 1);  // without the newline
    }
  }
  std::ifstream printed(path);
  for (std::string line; std::getline(printed, line);) got.push_back(line);
  std::remove(path);
  // Blocks, and warps within a block, may print in any order.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());

  Mismatches m;
  m.check("printed lines", 0, got.size(), want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      std::fprintf(stderr, "line %zu: device \"%s\", host \"%s\"\n", i, got[i].c_str(),
                   want[i].c_str());
      m.check("line", i, 1, 0);
    }
  }
  for (int i = 0; i < blocks * threads; ++i) {
    m.check("printf result", i, results[i], i % threads % 2 == 0 ? 9 : -100);
  }
  CHECK_CUDA(cudaFree(dName));
  CHECK_CUDA(cudaFree(dResults));
  return m.finish("device_printf");
}
