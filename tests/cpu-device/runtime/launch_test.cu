// Launching kernels through the runtime: the configuration checks a GPU makes, what
// is not a kernel, the per-thread <<<>>> configuration stack under several host
// threads, and function attributes.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <string>
#include <thread>
#include <vector>

#include "cuda_test_support.h"

// Kernels stay outside the anonymous namespace so that messages name them plainly.
__global__ void fill(int* out, int value, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x + (blockIdx.y * gridDim.x * blockDim.x);
  if (i < n) out[i] = value + i;
}

__global__ void usesStaticShared(int* out) {
  __shared__ int table[1024];
  table[threadIdx.x] = threadIdx.x;
  __syncthreads();
  out[threadIdx.x] = table[(threadIdx.x + 1) % blockDim.x];
}

__global__ void __launch_bounds__(128) bounded(int* out) { out[threadIdx.x] = 1; }

namespace {

void notAKernel() {}

class Launch : public CudaTest {};

TEST_F(Launch, GridAndBlockShapesReachEveryThread) {
  DeviceBuffer<int> out(1000);
  fill<<<dim3(4, 2), 125>>>(out.get(), 10, 1000);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<int> host = out.toHost();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(host[i], 10 + i) << i;
}

struct BadShape {
  const char* name;
  dim3 grid;
  dim3 block;
  size_t dynamicShared;
};
void PrintTo(const BadShape& shape, std::ostream* out) { *out << shape.name; }

class BadConfiguration : public CudaTest, public ::testing::WithParamInterface<BadShape> {};

TEST_P(BadConfiguration, FailsTheLaunchWithoutBreakingTheDevice) {
  const BadShape& shape = GetParam();
  DeviceBuffer<int> out(16);
  ASSERT_EQ(cudaMemset(out.get(), 0, 16 * sizeof(int)), cudaSuccess);
  testing::internal::CaptureStderr();
  fill<<<shape.grid, shape.block, shape.dynamicShared>>>(out.get(), 1, 16);
  cudaError_t launched = cudaPeekAtLastError();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(launched, cudaErrorInvalidConfiguration) << cudaGetErrorName(launched);
  EXPECT_NE(err.find("_Z4fillPiii"), std::string::npos) << err;
  // Not sticky: the error is read once, then the device works on.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(out.toHost(), std::vector<int>(16, 0));  // nothing ran
  fill<<<1, 16>>>(out.get(), 1, 16);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out.toHost()[15], 16);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BadConfiguration,
    ::testing::Values(BadShape{"ThreadsOverLimit", dim3(1), dim3(2048), 0},
                      BadShape{"ThreadsProductOverLimit", dim3(1), dim3(32, 33), 0},
                      BadShape{"BlockZOverLimit", dim3(1), dim3(1, 1, 65), 0},
                      BadShape{"ZeroBlocks", dim3(0), dim3(32), 0},
                      BadShape{"ZeroGridY", dim3(1, 0), dim3(32), 0},
                      BadShape{"ZeroThreads", dim3(1), dim3(0), 0},
                      BadShape{"GridYOverLimit", dim3(1, 65536), dim3(1), 0},
                      BadShape{"DynamicSharedOver48KiB", dim3(1), dim3(32), 64 * 1024},
                      BadShape{"DynamicSharedJustOver", dim3(1), dim3(32), 48 * 1024 + 1}),
    [](const ::testing::TestParamInfo<BadShape>& info) { return std::string(info.param.name); });

TEST_F(Launch, StaticAndDynamicSharedTogetherMayNotExceed48KiB) {
  DeviceBuffer<int> out(64);
  // 4096 static bytes: 44 KiB of dynamic memory is the most that fits.
  usesStaticShared<<<1, 64, 44 * 1024>>>(out.get());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(out.toHost()[63], 0);
  testing::internal::CaptureStderr();
  usesStaticShared<<<1, 64, 44 * 1024 + 4>>>(out.get());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_NE(err.find("4096 bytes of static"), std::string::npos) << err;
}

TEST_F(Launch, MoreThreadsThanTheLaunchBoundsIsOutOfResources) {
  DeviceBuffer<int> out(256);
  bounded<<<1, 128>>>(out.get());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  testing::internal::CaptureStderr();
  bounded<<<1, 256>>>(out.get());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
  EXPECT_NE(err.find("maxntid"), std::string::npos) << err;
}

TEST_F(Launch, AnAddressThatIsNotAKernelIsAnInvalidDeviceFunction) {
  testing::internal::CaptureStderr();
  cudaError_t result = cudaLaunchKernel(reinterpret_cast<const void*>(notAKernel), dim3(1), dim3(1),
                                        nullptr, 0, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
  EXPECT_NE(err.find("not a registered kernel"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaLaunchKernel(nullptr, dim3(1), dim3(1), nullptr, 0, nullptr),
            cudaErrorInvalidDeviceFunction);
  testing::internal::GetCapturedStderr();
  cudaGetLastError();
}

TEST_F(Launch, ADestroyedStreamIsAnInvalidHandle) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  DeviceBuffer<int> out(4);
  fill<<<1, 4, 0, stream>>>(out.get(), 3, 4);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(out.toHost()[3], 6);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  fill<<<1, 4, 0, stream>>>(out.get(), 3, 4);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

TEST_F(Launch, HostThreadsLaunchConcurrentlyWithTheirOwnConfigurations) {
  constexpr int kThreads = 6, kRounds = 40;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const int n = 64 * (t + 1) + t;
      DeviceBuffer<int> out(n);
      for (int round = 0; round < kRounds; ++round) {
        int blockSize = 32 << (t % 3);
        fill<<<(n + blockSize - 1) / blockSize, blockSize>>>(out.get(), round * 1000 + t, n);
        if (cudaGetLastError() != cudaSuccess) ++failures[t];
        std::vector<int> host = out.toHost();
        for (int i = 0; i < n; ++i) failures[t] += host[i] != round * 1000 + t + i;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST_F(Launch, FunctionAttributesDescribeTheKernel) {
  cudaFuncAttributes attributes{};
  ASSERT_EQ(cudaFuncGetAttributes(&attributes, reinterpret_cast<const void*>(usesStaticShared)),
            cudaSuccess);
  EXPECT_EQ(attributes.sharedSizeBytes, 4096u);
  EXPECT_EQ(attributes.maxThreadsPerBlock, 1024);
  EXPECT_EQ(attributes.maxDynamicSharedSizeBytes, 48 * 1024 - 4096);
  ASSERT_EQ(cudaFuncGetAttributes(&attributes, reinterpret_cast<const void*>(bounded)), cudaSuccess);
  EXPECT_EQ(attributes.maxThreadsPerBlock, 128);
  EXPECT_EQ(cudaFuncGetAttributes(&attributes, reinterpret_cast<const void*>(notAKernel)),
            cudaErrorInvalidDeviceFunction);
  cudaGetLastError();

  int blocks = -1;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(
                &blocks, reinterpret_cast<const void*>(usesStaticShared), 256, 0),
            cudaSuccess);
  EXPECT_EQ(blocks, 4);  // 1024 threads a multiprocessor
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, reinterpret_cast<const void*>(bounded),
                                                          256, 0),
            cudaSuccess);
  EXPECT_EQ(blocks, 0);  // over its launch bounds

  EXPECT_EQ(cudaFuncSetAttribute(reinterpret_cast<const void*>(usesStaticShared),
                                 cudaFuncAttributeMaxDynamicSharedMemorySize, 44 * 1024),
            cudaSuccess);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaFuncSetAttribute(reinterpret_cast<const void*>(usesStaticShared),
                                 cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024),
            cudaErrorInvalidValue);
  testing::internal::GetCapturedStderr();
  cudaGetLastError();
}

}  // namespace
