// Finding set bits: __ffs and __ffsll (bit reversal and bfind in PTX) against a
// host bit-by-bit search, over single bits, edge values and random words.
#include <cstdint>
#include <vector>

#include "program_check.h"

__global__ void firstSetBits(const unsigned long long* in, int* out32, int* out64, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  out32[i] = __ffs(static_cast<int>(in[i]));
  out64[i] = __ffsll(static_cast<long long>(in[i]));
}

int firstSet(uint64_t v, int width) {
  for (int bit = 0; bit < width; ++bit) {
    if ((v >> bit) & 1u) return bit + 1;
  }
  return 0;
}

int main() {
  std::vector<unsigned long long> in;
  for (int bit = 0; bit < 64; ++bit) in.push_back(1ull << bit);
  for (unsigned long long edge : {0ull, ~0ull, 0x8000000000000000ull, 0x00000000ffffffffull,
                                  0xffffffff00000000ull, 0x0000000100000000ull}) {
    in.push_back(edge);
  }
  Lcg random(17);
  while (in.size() < 1000) {
    uint64_t word = (uint64_t{random.next()} << 32) | random.next();
    in.push_back(word << (random.next() % 64));
  }
  const int n = static_cast<int>(in.size());
  unsigned long long* dIn = nullptr;
  int *d32 = nullptr, *d64 = nullptr;
  CHECK_CUDA(cudaMalloc(&dIn, n * sizeof(unsigned long long)));
  CHECK_CUDA(cudaMalloc(&d32, n * sizeof(int)));
  CHECK_CUDA(cudaMalloc(&d64, n * sizeof(int)));
  CHECK_CUDA(cudaMemcpy(dIn, in.data(), n * sizeof(unsigned long long), cudaMemcpyHostToDevice));
  firstSetBits<<<(n + 127) / 128, 128>>>(dIn, d32, d64, n);
  CHECK_CUDA(cudaGetLastError());
  std::vector<int> r32(n), r64(n);
  CHECK_CUDA(cudaMemcpy(r32.data(), d32, n * sizeof(int), cudaMemcpyDeviceToHost));
  CHECK_CUDA(cudaMemcpy(r64.data(), d64, n * sizeof(int), cudaMemcpyDeviceToHost));
  Mismatches m;
  for (int i = 0; i < n; ++i) {
    m.check("__ffs", i, r32[i], firstSet(in[i] & 0xffffffffu, 32));
    m.check("__ffsll", i, r64[i], firstSet(in[i], 64));
  }
  CHECK_CUDA(cudaFree(dIn));
  CHECK_CUDA(cudaFree(d32));
  CHECK_CUDA(cudaFree(d64));
  return m.finish("bit_search");
}
