// Freed large device blocks kept for the next cudaMalloc: a kept block is handed out
// again and works as fresh memory, but while kept it is no allocation at all, for
// copies and kernels alike; cudaDeviceReset gives kept blocks back to the system.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <string>
#include <vector>

#include "cuda_test_support.h"
#include "runtime/host_blocks.h"

namespace {

using cpudev::runtime::hostBlocks;
using cpudev::runtime::kLargeBlockBytes;

__global__ void incrementAll(int* data, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] += 1;
}

constexpr int kCount = int(2 * kLargeBlockBytes / sizeof(int));

class BlockReuse : public CudaTest {};

TEST_F(BlockReuse, AFreedLargeBlockComesBackForTheSameSizeAndWorksInKernels) {
  int* first = nullptr;
  ASSERT_EQ(cudaMalloc(&first, kCount * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaFree(first), cudaSuccess);
  const uint64_t reuses = hostBlocks().stats().reuses;
  int* second = nullptr;
  ASSERT_EQ(cudaMalloc(&second, kCount * sizeof(int)), cudaSuccess);
  EXPECT_EQ(second, first);
  EXPECT_EQ(hostBlocks().stats().reuses, reuses + 1);

  std::vector<int> host(kCount);
  for (int i = 0; i < kCount; ++i) host[i] = i * 3;
  ASSERT_EQ(cudaMemcpy(second, host.data(), kCount * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  incrementAll<<<(kCount + 255) / 256, 256>>>(second, kCount);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<int> back(kCount);
  ASSERT_EQ(cudaMemcpy(back.data(), second, kCount * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  int wrong = 0;
  for (int i = 0; i < kCount; ++i) wrong += back[i] != i * 3 + 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cudaFree(second), cudaSuccess);
}

TEST_F(BlockReuse, AKeptBlockIsNoAllocation) {
  char* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, kLargeBlockBytes), cudaSuccess);
  ASSERT_EQ(cudaFree(block), cudaSuccess);
  ASSERT_GT(hostBlocks().stats().keptBlocks, 0u);
  std::vector<char> host(16);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaMemcpy(block, host.data(), host.size(), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset(block + 100, 0, 16), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(block), cudaErrorInvalidValue);  // a second free is still refused
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not inside a live device allocation"), std::string::npos) << err;
  EXPECT_NE(err.find("is not the start of a live allocation"), std::string::npos) << err;
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, block), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeUnregistered);
  cudaGetLastError();
}

TEST_F(BlockReuse, SmallBlocksAreNotKept) {
  const uint64_t kept = hostBlocks().stats().keptBlocks;
  void* small = nullptr;
  ASSERT_EQ(cudaMalloc(&small, kLargeBlockBytes - 1), cudaSuccess);
  ASSERT_EQ(cudaFree(small), cudaSuccess);
  EXPECT_EQ(hostBlocks().stats().keptBlocks, kept);
}

TEST_F(BlockReuse, DeviceResetGivesKeptBlocksBack) {
  void* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, 3 * kLargeBlockBytes), cudaSuccess);
  ASSERT_EQ(cudaFree(block), cudaSuccess);
  ASSERT_GT(hostBlocks().stats().keptBlocks, 0u);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(hostBlocks().stats().keptBlocks, 0u);
  EXPECT_EQ(hostBlocks().stats().keptBytes, 0u);
}

}  // namespace
