// Histograms with atomicAdd: per-block counts in shared memory merged into global
// memory, and every element counted straight into global memory, from many blocks at
// once. Also a global atomicMax and atomicCAS-built counter.
#include <algorithm>
#include <vector>

#include "program_check.h"

constexpr int kBins = 256;

__global__ void histogramShared(const unsigned char* data, unsigned* bins, int n) {
  __shared__ unsigned local[kBins];
  for (int b = threadIdx.x; b < kBins; b += blockDim.x) local[b] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    atomicAdd(&local[data[i]], 1u);
  }
  __syncthreads();
  for (int b = threadIdx.x; b < kBins; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

__global__ void histogramGlobal(const unsigned char* data, unsigned* bins, int* maxValue,
                                unsigned long long* evens, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  atomicAdd(&bins[data[i]], 1u);
  atomicMax(maxValue, static_cast<int>(data[i]) * 3 - 200);
  if (data[i] % 2 == 0) {
    unsigned long long seen = *evens, assumed;
    do {
      assumed = seen;
      seen = atomicCAS(evens, assumed, assumed + 1);
    } while (seen != assumed);
  }
}

int main() {
  const int n = (1 << 20) + 17;
  Lcg random(3);
  std::vector<unsigned char> data(n);
  for (auto& v : data) v = static_cast<unsigned char>(random.next() >> 7);
  std::vector<unsigned> expected(kBins, 0);
  int expectedMax = -1000;
  unsigned long long expectedEvens = 0;
  for (unsigned char v : data) {
    ++expected[v];
    expectedMax = std::max(expectedMax, static_cast<int>(v) * 3 - 200);
    expectedEvens += v % 2 == 0;
  }

  unsigned char* dData = nullptr;
  unsigned* dBins = nullptr;
  int* dMax = nullptr;
  unsigned long long* dEvens = nullptr;
  CHECK_CUDA(cudaMalloc(&dData, n));
  CHECK_CUDA(cudaMalloc(&dBins, kBins * sizeof(unsigned)));
  CHECK_CUDA(cudaMalloc(&dMax, sizeof(int)));
  CHECK_CUDA(cudaMalloc(&dEvens, sizeof(unsigned long long)));
  CHECK_CUDA(cudaMemcpy(dData, data.data(), n, cudaMemcpyHostToDevice));

  Mismatches mismatches;
  std::vector<unsigned> bins(kBins);
  CHECK_CUDA(cudaMemset(dBins, 0, kBins * sizeof(unsigned)));
  histogramShared<<<96, 224>>>(dData, dBins, n);
  CHECK_CUDA(cudaGetLastError());
  CHECK_CUDA(cudaMemcpy(bins.data(), dBins, kBins * sizeof(unsigned), cudaMemcpyDeviceToHost));
  for (int b = 0; b < kBins; ++b) mismatches.check("shared-memory bins", b, bins[b], expected[b]);

  CHECK_CUDA(cudaMemset(dBins, 0, kBins * sizeof(unsigned)));
  const int lowest = -1000;
  CHECK_CUDA(cudaMemcpy(dMax, &lowest, sizeof(int), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemset(dEvens, 0, sizeof(unsigned long long)));
  histogramGlobal<<<(n + 255) / 256, 256>>>(dData, dBins, dMax, dEvens, n);
  CHECK_CUDA(cudaGetLastError());
  int maxValue = 0;
  unsigned long long evens = 0;
  CHECK_CUDA(cudaMemcpy(bins.data(), dBins, kBins * sizeof(unsigned), cudaMemcpyDeviceToHost));
  CHECK_CUDA(cudaMemcpy(&maxValue, dMax, sizeof(int), cudaMemcpyDeviceToHost));
  CHECK_CUDA(cudaMemcpy(&evens, dEvens, sizeof evens, cudaMemcpyDeviceToHost));
  for (int b = 0; b < kBins; ++b) mismatches.check("global bins", b, bins[b], expected[b]);
  mismatches.check("atomicMax", 0, maxValue, expectedMax);
  mismatches.check("atomicCAS count", 0, evens, expectedEvens);

  CHECK_CUDA(cudaFree(dData));
  CHECK_CUDA(cudaFree(dBins));
  CHECK_CUDA(cudaFree(dMax));
  CHECK_CUDA(cudaFree(dEvens));
  return mismatches.finish("histogram");
}
