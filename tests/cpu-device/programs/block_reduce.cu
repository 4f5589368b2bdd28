// Block reductions: integers over a static __shared__ array (the last five levels once
// more by the first warp alone, with __syncwarp between reads and writes), doubles over
// dynamic shared memory sized at launch, and floats through warp shuffles. The host repeats
// each reduction in the device's order, so even the rounding must agree.
#include <vector>

#include "program_check.h"

constexpr int kStaticThreads = 256;

// The block's sum of `in` by halving strides over `values` in shared memory.
template <class T>
__device__ void blockTreeSum(const T* in, T* blockSums, int n, T* values) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  values[threadIdx.x] = i < n ? in[i] : T(0);
  __syncthreads();
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (threadIdx.x < stride) values[threadIdx.x] += values[threadIdx.x + stride];
    __syncthreads();
  }
  if (threadIdx.x == 0) blockSums[blockIdx.x] = values[0];
}

__global__ void sumStatic(const int* in, int* blockSums, int n) {
  __shared__ int partial[kStaticThreads];
  blockTreeSum(in, blockSums, n, partial);
}

// The tree down to 64 values with the whole block, then warp 0 on its own.
__global__ void sumWarpTail(const int* in, int* blockSums, int n) {
  __shared__ int values[kStaticThreads];
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  values[t] = i < n ? in[i] : 0;
  __syncthreads();
  for (int stride = blockDim.x / 2; stride > 32; stride /= 2) {
    if (t < stride) values[t] += values[t + stride];
    __syncthreads();
  }
  if (t < 32) {
    for (int stride = 32; stride > 0; stride /= 2) {
      const int sum = values[t] + values[t + stride];
      __syncwarp();
      values[t] = sum;
      __syncwarp();
    }
    if (t == 0) blockSums[blockIdx.x] = values[0];
  }
}

__global__ void sumDynamic(const double* in, double* blockSums, int n) {
  extern __shared__ double values[];
  blockTreeSum(in, blockSums, n, values);
}

__global__ void sumWarps(const float* in, float* warpSums, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  float v = i < n ? in[i] : 0.0f;
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (threadIdx.x % 32 == 0) warpSums[i / 32] = v;
}

template <class T>
T treeSum(std::vector<T> values) {
  for (size_t stride = values.size() / 2; stride > 0; stride /= 2) {
    for (size_t t = 0; t < stride; ++t) values[t] += values[t + stride];
  }
  return values[0];
}

// __shfl_down_sync reads lane + offset, or keeps the lane's own value past lane 31.
float warpSum(std::vector<float> lanes) {
  for (int offset = 16; offset > 0; offset /= 2) {
    std::vector<float> next = lanes;
    for (int lane = 0; lane < 32; ++lane) {
      next[lane] = lanes[lane] + (lane + offset < 32 ? lanes[lane + offset] : lanes[lane]);
    }
    lanes = next;
  }
  return lanes[0];
}

int main() {
  const int n = 100000;
  Lcg random(7);
  std::vector<int> ints(n);
  std::vector<double> doubles(n);
  std::vector<float> floats(n);
  for (int i = 0; i < n; ++i) {
    ints[i] = static_cast<int>(random.next() % 2001) - 1000;
    doubles[i] = static_cast<double>(random.next()) / 4294967296.0 - 0.25;
    floats[i] = static_cast<float>(random.next() % 100000) / 1024.0f - 40.0f;
  }
  Mismatches mismatches;

  {
    const int blocks = (n + kStaticThreads - 1) / kStaticThreads;
    int *in = nullptr, *sums = nullptr;
    CHECK_CUDA(cudaMalloc(&in, n * sizeof(int)));
    CHECK_CUDA(cudaMalloc(&sums, blocks * sizeof(int)));
    CHECK_CUDA(cudaMemcpy(in, ints.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    std::vector<int> device(blocks), tail(blocks);
    sumStatic<<<blocks, kStaticThreads>>>(in, sums, n);
    CHECK_CUDA(cudaGetLastError());
    CHECK_CUDA(cudaMemcpy(device.data(), sums, blocks * sizeof(int), cudaMemcpyDeviceToHost));
    sumWarpTail<<<blocks, kStaticThreads>>>(in, sums, n);
    CHECK_CUDA(cudaGetLastError());
    CHECK_CUDA(cudaMemcpy(tail.data(), sums, blocks * sizeof(int), cudaMemcpyDeviceToHost));
    for (int b = 0; b < blocks; ++b) {
      std::vector<int> block(kStaticThreads, 0);
      for (int t = 0; t < kStaticThreads && b * kStaticThreads + t < n; ++t) {
        block[t] = ints[b * kStaticThreads + t];
      }
      mismatches.check("static int sum", b, device[b], treeSum(block));
      mismatches.check("int sum with a warp tail", b, tail[b], treeSum(block));
    }
    CHECK_CUDA(cudaFree(in));
    CHECK_CUDA(cudaFree(sums));
  }

  for (int threads : {64, 512}) {
    const int blocks = (n + threads - 1) / threads;
    double *in = nullptr, *sums = nullptr;
    CHECK_CUDA(cudaMalloc(&in, n * sizeof(double)));
    CHECK_CUDA(cudaMalloc(&sums, blocks * sizeof(double)));
    CHECK_CUDA(cudaMemcpy(in, doubles.data(), n * sizeof(double), cudaMemcpyHostToDevice));
    sumDynamic<<<blocks, threads, threads * sizeof(double)>>>(in, sums, n);
    CHECK_CUDA(cudaGetLastError());
    std::vector<double> device(blocks);
    CHECK_CUDA(cudaMemcpy(device.data(), sums, blocks * sizeof(double), cudaMemcpyDeviceToHost));
    for (int b = 0; b < blocks; ++b) {
      std::vector<double> block(threads, 0.0);
      for (int t = 0; t < threads && b * threads + t < n; ++t) block[t] = doubles[b * threads + t];
      mismatches.check(threads == 64 ? "dynamic double sum (64)" : "dynamic double sum (512)", b,
                       device[b], treeSum(block));
    }
    CHECK_CUDA(cudaFree(in));
    CHECK_CUDA(cudaFree(sums));
  }

  {
    const int threads = 128;
    const int blocks = (n + threads - 1) / threads;
    const int warps = blocks * threads / 32;
    float *in = nullptr, *sums = nullptr;
    CHECK_CUDA(cudaMalloc(&in, n * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&sums, warps * sizeof(float)));
    CHECK_CUDA(cudaMemcpy(in, floats.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    sumWarps<<<blocks, threads>>>(in, sums, n);
    CHECK_CUDA(cudaGetLastError());
    std::vector<float> device(warps);
    CHECK_CUDA(cudaMemcpy(device.data(), sums, warps * sizeof(float), cudaMemcpyDeviceToHost));
    for (int w = 0; w < warps; ++w) {
      std::vector<float> lanes(32, 0.0f);
      for (int lane = 0; lane < 32 && w * 32 + lane < n; ++lane) lanes[lane] = floats[w * 32 + lane];
      mismatches.check("warp float sum", w, device[w], warpSum(lanes));
    }
    CHECK_CUDA(cudaFree(in));
    CHECK_CUDA(cudaFree(sums));
  }
  return mismatches.finish("block_reduce");
}
