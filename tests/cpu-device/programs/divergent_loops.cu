// Data-dependent control flow: every thread runs its own number of loop iterations,
// threads of one warp take different branches, some return early, and the block
// still meets at a barrier after the divergent part. The per-thread work is one
// __host__ __device__ function: the host compiler's build of it is the reference for
// what the CPU device makes of its PTX.
#include <vector>

#include "program_check.h"

__host__ __device__ unsigned collatz(unsigned long long value) {
  unsigned count = 0;
  while (value != 1) {
    if (value % 2 == 0) {
      value /= 2;
    } else {
      value = 3 * value + 1;
    }
    ++count;
  }
  return count;
}

// Each lane of a warp takes one of four paths with loops of different lengths.
__host__ __device__ int pathValue(int t, int v) {
  int acc = 0;
  switch (t % 4) {
    case 0:
      for (int k = 0; k < (v & 15); ++k) acc += k * v;
      break;
    case 1:
      while (v > 1) {
        v = v / 3;
        ++acc;
      }
      break;
    case 2:
      if (v < 0) {
        acc = -v;
      } else {
        for (int k = v & 7; k >= 0; --k) acc ^= static_cast<int>(static_cast<unsigned>(v) << k);
      }
      break;
    default:
      acc = v * 7;
  }
  return acc;
}

__global__ void collatzSteps(const unsigned* starts, unsigned* steps, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  steps[i] = collatz(starts[i]);
}

// After the four paths rejoin, a barrier and a shared-memory exchange with a neighbour.
__global__ void fourPaths(const int* in, int* out) {
  __shared__ int exchanged[128];
  int t = threadIdx.x;
  int acc = pathValue(t, in[blockIdx.x * blockDim.x + t]);
  exchanged[t] = acc;
  __syncthreads();
  out[blockIdx.x * blockDim.x + t] = acc + exchanged[(t + 1) % blockDim.x];
}

int main() {
  Mismatches m;
  {
    const int n = 20011;
    std::vector<unsigned> starts(n), steps(n);
    for (int i = 0; i < n; ++i) starts[i] = static_cast<unsigned>(i) * 7919u % 100000u + 1u;
    unsigned *dStarts = nullptr, *dSteps = nullptr;
    CHECK_CUDA(cudaMalloc(&dStarts, n * sizeof(unsigned)));
    CHECK_CUDA(cudaMalloc(&dSteps, n * sizeof(unsigned)));
    CHECK_CUDA(cudaMemcpy(dStarts, starts.data(), n * sizeof(unsigned), cudaMemcpyHostToDevice));
    collatzSteps<<<(n + 127) / 128, 128>>>(dStarts, dSteps, n);
    CHECK_CUDA(cudaGetLastError());
    CHECK_CUDA(cudaMemcpy(steps.data(), dSteps, n * sizeof(unsigned), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) m.check("collatz steps", i, steps[i], collatz(starts[i]));
    CHECK_CUDA(cudaFree(dStarts));
    CHECK_CUDA(cudaFree(dSteps));
  }
  {
    const int threads = 128, blocks = 37, n = threads * blocks;
    Lcg random(13);
    std::vector<int> in(n), out(n);
    for (int& v : in) v = static_cast<int>(random.next() % 20001) - 10000;
    int *dIn = nullptr, *dOut = nullptr;
    CHECK_CUDA(cudaMalloc(&dIn, n * sizeof(int)));
    CHECK_CUDA(cudaMalloc(&dOut, n * sizeof(int)));
    CHECK_CUDA(cudaMemcpy(dIn, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    fourPaths<<<blocks, threads>>>(dIn, dOut);
    CHECK_CUDA(cudaGetLastError());
    CHECK_CUDA(cudaMemcpy(out.data(), dOut, n * sizeof(int), cudaMemcpyDeviceToHost));
    for (int b = 0; b < blocks; ++b) {
      for (int t = 0; t < threads; ++t) {
        int neighbour = (t + 1) % threads;
        int want = pathValue(t, in[b * threads + t]) + pathValue(neighbour, in[b * threads + neighbour]);
        m.check("four paths", static_cast<size_t>(b * threads + t), out[b * threads + t], want);
      }
    }
    CHECK_CUDA(cudaFree(dIn));
    CHECK_CUDA(cudaFree(dOut));
  }
  return m.finish("divergent_loops");
}
