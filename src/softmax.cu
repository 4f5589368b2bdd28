// softmax: the softmax of the vector 0, 1, ..., 1023, computed on the GPU in four
// device phases (block maxima, exponentials, block sums, normalisation) with the
// per-block results folded on the host between them, printed on one line.
//
// Order in this file: the kernels (findMax, computeExp, computeSum, computeSoftmax),
// then the host pipeline (softmax), then main.
//
// Naming: lowerCamelCase, functions verb first; shared-memory arrays carry the prefix
// `shared`, device buffers `device`, host copies of per-block results `host`.
//
// Arithmetic is IEEE single precision throughout: no fast math, subnormals kept,
// division correctly rounded, expf the full-accuracy one. The printed digits of the
// smallest and largest probabilities depend on it.

#include <cuda_runtime.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

// ---------------------------------------------------------------------------------
// Device kernels
//
// Launch contract shared by all four:
//   - one-dimensional grid and blocks; element i = blockIdx.x * blockDim.x + threadIdx.x,
//     unsigned 32-bit, in range when i < n (compared unsigned);
//   - gridDim.x * blockDim.x >= n.
// The two reductions (findMax, computeSum) additionally assume:
//   - blockDim.x is a power of two;
//   - dynamic shared memory of at least 4 * blockDim.x bytes, one float per thread:
//     slot t belongs to thread t;
//   - the per-block output holds at least gridDim.x floats; thread 0 writes element
//     blockIdx.x of it, the value of the block's elements combined by a tree whose
//     shape is fixed by the block size (so results are reproducible bit for bit);
//   - threads beyond n supply the identity and take part in every barrier.
// ---------------------------------------------------------------------------------

// Both names alias the start of the launch's dynamic shared memory.
extern __shared__ __align__(16) float sharedMax[];
extern __shared__ __align__(16) float sharedSum[];

// The maximum of each block's elements; -inf for a block with none in range.
__global__ void findMax(float const* input, float* blockMax, int n) {
  unsigned int const t = threadIdx.x;
  unsigned int const i = blockIdx.x * blockDim.x + t;
  float v = -INFINITY;
  if (i < static_cast<unsigned int>(n)) {
    v = input[i];
  }
  sharedMax[t] = v;
  __syncthreads();
  for (unsigned int s = blockDim.x / 2; s != 0; s >>= 1) {
    if (t < s) {
      float const a = sharedMax[t];
      float const c = sharedMax[t + s];
      sharedMax[t] = fmaxf(a, c);  // max.f32: a NaN operand gives way to the other
    }
    __syncthreads();
  }
  if (t == 0) {
    blockMax[blockIdx.x] = sharedMax[0];
  }
}

// output[i] = exp(input[i] - maxValue); maxValue is at least every input, so the
// argument is never positive and the exponential cannot overflow.
__global__ void computeExp(float const* input, float maxValue, float* output, int n) {
  unsigned int const i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < static_cast<unsigned int>(n)) {
    output[i] = expf(input[i] - maxValue);
  }
}

// The sum of each block's elements; +0.0 for a block with none in range.
__global__ void computeSum(float const* input, float* blockSum, int n) {
  unsigned int const t = threadIdx.x;
  unsigned int const i = blockIdx.x * blockDim.x + t;
  float v = 0.0f;
  if (i < static_cast<unsigned int>(n)) {
    v = input[i];
  }
  sharedSum[t] = v;
  __syncthreads();
  for (unsigned int s = blockDim.x / 2; s != 0; s >>= 1) {
    if (t < s) {
      float const a = sharedSum[t];
      float const c = sharedSum[t + s];
      sharedSum[t] = c + a;
    }
    __syncthreads();
  }
  if (t == 0) {
    blockSum[blockIdx.x] = sharedSum[0];
  }
}

// data[i] = data[i] / sumValue, in place, correctly rounded.
__global__ void computeSoftmax(float* data, float sumValue, int n) {
  unsigned int const i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < static_cast<unsigned int>(n)) {
    data[i] = data[i] / sumValue;
  }
}

// ---------------------------------------------------------------------------------
// Host pipeline
// ---------------------------------------------------------------------------------

namespace {

constexpr int threadsPerBlock = 256;
// Above this, n + threadsPerBlock - 1 leaves the range of int.
constexpr int maxElements = std::numeric_limits<int>::max() - (threadsPerBlock - 1);
constexpr size_t reductionSharedBytes = threadsPerBlock * sizeof(float);

// Reports a failed runtime call on standard error (the call, the runtime's error text
// and name, the place) and hands the status back so the caller can stop.
cudaError_t checkCuda(cudaError_t status, char const* call, char const* file, int line) {
  if (status != cudaSuccess) {
    char const* slash = std::strrchr(file, '/');
    std::fprintf(stderr, "softmax: %s failed: %s (%s) at %s:%d\n", call,
                 cudaGetErrorString(status), cudaGetErrorName(status), slash ? slash + 1 : file,
                 line);
  }
  return status;
}

// Runs a runtime call; on failure reports it under the name `text` and returns its
// status from the enclosing function.
#define SOFTMAX_TRY_AS(text, call)                                               \
  do {                                                                           \
    cudaError_t const tryStatus = checkCuda((call), (text), __FILE__, __LINE__); \
    if (tryStatus != cudaSuccess) return tryStatus;                              \
  } while (0)
#define SOFTMAX_TRY(call) SOFTMAX_TRY_AS(#call, call)

// The device side of one call, in allocation order; freed in the same order.
struct DeviceBuffers {
  float* deviceInput = nullptr;
  float* deviceOutput = nullptr;
  float* deviceBlockMax = nullptr;
  float* deviceBlockSum = nullptr;
};

// Frees every allocated buffer in allocation order, even after a failure. Only the
// first failure of the whole call is reported, so a failure that came before
// (`alreadyFailed`) silences these.
cudaError_t freeDeviceBuffers(DeviceBuffers& buffers, bool alreadyFailed) {
  struct Named {
    char const* call;
    float** buffer;
  };
  Named const inAllocationOrder[] = {
      {"cudaFree(deviceInput)", &buffers.deviceInput},
      {"cudaFree(deviceOutput)", &buffers.deviceOutput},
      {"cudaFree(deviceBlockMax)", &buffers.deviceBlockMax},
      {"cudaFree(deviceBlockSum)", &buffers.deviceBlockSum},
  };
  cudaError_t firstFailure = cudaSuccess;
  for (Named const& named : inAllocationOrder) {
    if (*named.buffer == nullptr) continue;
    cudaError_t const status = cudaFree(*named.buffer);
    *named.buffer = nullptr;
    if (status != cudaSuccess && firstFailure == cudaSuccess) {
      firstFailure = status;
      if (!alreadyFailed) checkCuda(status, named.call, __FILE__, __LINE__);
    }
  }
  return firstFailure;
}

// Every launch: grid (numBlocks, 1, 1), block (threadsPerBlock, 1, 1), the legacy
// default stream.
cudaError_t launch(void const* kernel, int numBlocks, void** args, size_t sharedBytes) {
  dim3 const grid(static_cast<unsigned int>(numBlocks), 1, 1);
  dim3 const block(threadsPerBlock, 1, 1);
  return cudaLaunchKernel(kernel, grid, block, args, sharedBytes, /*legacy default stream*/ 0);
}

// Allocation, transfers, the four launches and both host folds; stops at the first
// failed call and leaves the freeing to the caller.
cudaError_t runPipeline(float const* input, float* output, int n, int numBlocks,
                        DeviceBuffers& buffers, std::vector<float>& hostBlockMax,
                        std::vector<float>& hostBlockSum) {
  size_t const elementBytes = static_cast<size_t>(n) * sizeof(float);
  size_t const blockBytes = static_cast<size_t>(numBlocks) * sizeof(float);

  SOFTMAX_TRY(cudaMalloc(&buffers.deviceInput, elementBytes));
  SOFTMAX_TRY(cudaMalloc(&buffers.deviceOutput, elementBytes));
  SOFTMAX_TRY(cudaMalloc(&buffers.deviceBlockMax, blockBytes));
  SOFTMAX_TRY(cudaMalloc(&buffers.deviceBlockSum, blockBytes));

  SOFTMAX_TRY(cudaMemcpy(buffers.deviceInput, input, elementBytes, cudaMemcpyHostToDevice));

  void* findMaxArgs[] = {&buffers.deviceInput, &buffers.deviceBlockMax, &n};
  SOFTMAX_TRY_AS("cudaLaunchKernel(findMax)",
                 launch(reinterpret_cast<void const*>(&findMax), numBlocks, findMaxArgs,
                        reductionSharedBytes));
  SOFTMAX_TRY(cudaMemcpy(hostBlockMax.data(), buffers.deviceBlockMax, blockBytes,
                         cudaMemcpyDeviceToHost));
  float maxValue = -std::numeric_limits<float>::infinity();
  for (int i = 0; i < numBlocks; ++i) {
    maxValue = fmaxf(maxValue, hostBlockMax[i]);
  }

  void* computeExpArgs[] = {&buffers.deviceInput, &maxValue, &buffers.deviceOutput, &n};
  SOFTMAX_TRY_AS("cudaLaunchKernel(computeExp)",
                 launch(reinterpret_cast<void const*>(&computeExp), numBlocks, computeExpArgs, 0));
  void* computeSumArgs[] = {&buffers.deviceOutput, &buffers.deviceBlockSum, &n};
  SOFTMAX_TRY_AS("cudaLaunchKernel(computeSum)",
                 launch(reinterpret_cast<void const*>(&computeSum), numBlocks, computeSumArgs,
                        reductionSharedBytes));
  SOFTMAX_TRY(cudaMemcpy(hostBlockSum.data(), buffers.deviceBlockSum, blockBytes,
                         cudaMemcpyDeviceToHost));
  float sumValue = 0.0f;
  for (int i = 0; i < numBlocks; ++i) {
    sumValue = sumValue + hostBlockSum[i];
  }

  void* computeSoftmaxArgs[] = {&buffers.deviceOutput, &sumValue, &n};
  SOFTMAX_TRY_AS("cudaLaunchKernel(computeSoftmax)",
                 launch(reinterpret_cast<void const*>(&computeSoftmax), numBlocks,
                        computeSoftmaxArgs, 0));
  SOFTMAX_TRY(cudaMemcpy(output, buffers.deviceOutput, elementBytes, cudaMemcpyDeviceToHost));
  return cudaSuccess;
}

}  // namespace

// The softmax of input[0..n) into output[0..n), on the GPU. Returns cudaSuccess, or
// the first failed runtime call's status after reporting it on standard error; on
// failure every device buffer is still freed and output is unspecified. n = 0 is no
// work; n outside 0 ... 2^31 - 256 is refused before any device work.
cudaError_t softmax(float const* input, float* output, int n) {
  if (n == 0) {
    return cudaSuccess;  // a grid of zero blocks is not a valid launch
  }
  if (n < 0 || n > maxElements) {
    std::fprintf(stderr, "softmax: element count %d is outside 0 ... %d\n", n, maxElements);
    return cudaErrorInvalidValue;
  }
  int const numBlocks = (n + threadsPerBlock - 1) / threadsPerBlock;
  // On the heap: at the largest n they would take 64 MiB of stack.
  std::vector<float> hostBlockMax(numBlocks);
  std::vector<float> hostBlockSum(numBlocks);

  DeviceBuffers buffers;
  cudaError_t const status = runPipeline(input, output, n, numBlocks, buffers, hostBlockMax,
                                         hostBlockSum);
  cudaError_t const freeStatus = freeDeviceBuffers(buffers, status != cudaSuccess);
  return status != cudaSuccess ? status : freeStatus;
}

// ---------------------------------------------------------------------------------
// Program driver
// ---------------------------------------------------------------------------------

int main() {
  constexpr int count = 1024;
  float input[count];
  float output[count];
  for (int i = 0; i < count; ++i) {
    input[i] = static_cast<float>(i);
  }

  if (softmax(input, output, count) != cudaSuccess) {
    return 1;  // already reported; nothing goes to standard output
  }

  for (int j = 0; j < count; ++j) {
    std::cout << output[j] << " ";
  }
  std::cout << '\n' << std::flush;
  if (!std::cout) {
    std::fprintf(stderr, "softmax: writing to standard output failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
