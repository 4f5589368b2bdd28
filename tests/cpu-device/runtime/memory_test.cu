// Allocation, copies and fills with the checks a device makes on their pointers,
// symbol copies, and the last-error rules.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "cuda_test_support.h"

namespace {

__device__ int table[8];
__constant__ int constants[4] = {3, 1, 4, 1};

__global__ void addConstants(int* out) { out[threadIdx.x] = table[threadIdx.x] + constants[threadIdx.x % 4]; }

__global__ void doubleInPlace(int* data, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] *= 2;
}

class Memory : public CudaTest {
 protected:
  // Runs `call` expecting `error`, a message on stderr containing `words`, and the
  // same error once from cudaGetLastError.
  template <class Call>
  void expectFailure(Call call, cudaError_t error, const std::string& words) {
    testing::internal::CaptureStderr();
    cudaError_t result = call();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, error) << cudaGetErrorName(result);
    EXPECT_NE(err.find(words), std::string::npos) << err;
    EXPECT_EQ(cudaGetLastError(), error);
  }
};

TEST_F(Memory, MallocGivesAlignedDistinctBlocksAndZeroBytesGiveNull) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 10), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 10), cudaSuccess);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 256, 0u);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(cudaMalloc(&none, 0), cudaSuccess);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cudaMalloc(nullptr, 16), cudaErrorInvalidValue);
  cudaGetLastError();
  testing::internal::CaptureStderr();
  void* huge = nullptr;
  EXPECT_EQ(cudaMalloc(&huge, SIZE_MAX / 2), cudaErrorMemoryAllocation);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(huge, nullptr);
  cudaGetLastError();
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

TEST_F(Memory, FreeRefusesWhatIsNotTheStartOfALiveAllocation) {
  char* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, 64), cudaSuccess);
  int onStack = 0;
  void* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
  expectFailure([&] { return cudaFree(block + 1); }, cudaErrorInvalidValue, "cudaFree");
  expectFailure([&] { return cudaFree(&onStack); }, cudaErrorInvalidValue, "cudaFree");
  expectFailure([&] { return cudaFree(pinned); }, cudaErrorInvalidValue, "cudaFree");
  expectFailure([&] { return cudaFreeHost(block); }, cudaErrorInvalidValue, "cudaFreeHost");
  EXPECT_EQ(cudaFree(block), cudaSuccess);
  expectFailure([&] { return cudaFree(block); }, cudaErrorInvalidValue, "cudaFree");  // twice
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

struct CopyCase {
  const char* name;
  ptrdiff_t deviceOffset;  // where the device side starts, in bytes from the allocation
  size_t bytes;
  cudaMemcpyKind kind;
  bool fits;
};
void PrintTo(const CopyCase& copy, std::ostream* out) { *out << copy.name; }

class MemcpyRange : public Memory, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(MemcpyRange, ChecksTheDeviceSideAgainstTheAllocation) {
  const CopyCase& c = GetParam();
  DeviceBuffer<uint8_t> device(256);
  std::vector<uint8_t> host(512, 0xab);
  uint8_t* devicePtr = device.get() + c.deviceOffset;
  auto copy = [&] {
    switch (c.kind) {
      case cudaMemcpyHostToDevice: return cudaMemcpy(devicePtr, host.data(), c.bytes, c.kind);
      case cudaMemcpyDeviceToHost: return cudaMemcpy(host.data(), devicePtr, c.bytes, c.kind);
      case cudaMemcpyDeviceToDevice: return cudaMemcpy(devicePtr, device.get(), c.bytes, c.kind);
      default: return cudaMemcpy(host.data(), devicePtr, c.bytes, c.kind);
    }
  };
  if (c.fits) {
    EXPECT_EQ(copy(), cudaSuccess);
  } else {
    expectFailure(copy, cudaErrorInvalidValue, "not inside a live device allocation");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, MemcpyRange,
    ::testing::Values(CopyCase{"WholeUp", 0, 256, cudaMemcpyHostToDevice, true},
                      CopyCase{"TailUp", 200, 56, cudaMemcpyHostToDevice, true},
                      CopyCase{"PastTheEndUp", 200, 57, cudaMemcpyHostToDevice, false},
                      CopyCase{"BeforeTheStartDown", -16, 32, cudaMemcpyDeviceToHost, false},
                      CopyCase{"PastTheEndDown", 1, 256, cudaMemcpyDeviceToHost, false},
                      CopyCase{"InsideDeviceToDevice", 128, 128, cudaMemcpyDeviceToDevice, true},
                      CopyCase{"PastTheEndDeviceToDevice", 129, 128, cudaMemcpyDeviceToDevice, false},
                      CopyCase{"DefaultInferredDevice", 100, 156, cudaMemcpyDefault, true},
                      CopyCase{"DefaultInferredDevicePastTheEnd", 100, 157, cudaMemcpyDefault, false},
                      CopyCase{"ZeroBytesAnywhere", 4096, 0, cudaMemcpyHostToDevice, true}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(Memory, CopiesAndFillsMoveTheBytes) {
  std::vector<int> values(100);
  std::iota(values.begin(), values.end(), -50);
  DeviceBuffer<int> a(100), b(100);
  a.fromHost(values);
  ASSERT_EQ(cudaMemcpy(b.get(), a.get(), a.bytes(), cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(b.toHost(), values);
  ASSERT_EQ(cudaMemset(b.get() + 10, 0xff, 5 * sizeof(int)), cudaSuccess);
  std::vector<int> expected = values;
  for (int i = 10; i < 15; ++i) expected[i] = -1;
  EXPECT_EQ(b.toHost(), expected);
  // Host to host and the inferred direction both copy too.
  std::vector<int> hostCopy(100, 0);
  ASSERT_EQ(cudaMemcpy(hostCopy.data(), values.data(), 400, cudaMemcpyHostToHost), cudaSuccess);
  EXPECT_EQ(hostCopy, values);
  ASSERT_EQ(cudaMemcpy(hostCopy.data(), b.get(), 400, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(hostCopy, expected);
  expectFailure([&] { return cudaMemset(b.get() + 99, 0, 8); }, cudaErrorInvalidValue, "cudaMemset");
}

TEST_F(Memory, AStridedCopyChecksEveryRow) {
  // 4 rows of 16 bytes in a 64-byte pitch: the last row ends at byte 208.
  DeviceBuffer<uint8_t> device(208);
  std::vector<uint8_t> host(64, 0);
  for (int i = 0; i < 64; ++i) host[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(cudaMemset(device.get(), 0, 208), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2D(device.get(), 64, host.data(), 16, 16, 4, cudaMemcpyHostToDevice), cudaSuccess);
  std::vector<uint8_t> back = device.toHost();
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 16; ++col) EXPECT_EQ(back[row * 64 + col], row * 16 + col);
    if (row < 3) EXPECT_EQ(back[row * 64 + 16], 0);
  }
  expectFailure([&] { return cudaMemcpy2D(device.get(), 64, host.data(), 16, 16, 5, cudaMemcpyHostToDevice); },
                cudaErrorInvalidValue, "cudaMemcpy2D");
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaMemcpy2D(device.get(), 8, host.data(), 16, 16, 2, cudaMemcpyHostToDevice),
            cudaErrorInvalidPitchValue);
  testing::internal::GetCapturedStderr();
  cudaGetLastError();
}

TEST_F(Memory, AnUnknownDirectionIsRefused) {
  DeviceBuffer<int> a(4);
  int host[4] = {};
  expectFailure([&] { return cudaMemcpy(a.get(), host, 16, static_cast<cudaMemcpyKind>(7)); },
                cudaErrorInvalidMemcpyDirection, "copy direction");
}

TEST_F(Memory, PinnedAndManagedMemoryAreReachableFromKernels) {
  int* pinned = nullptr;
  int* managed = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&managed, 64 * sizeof(int)), cudaSuccess);
  for (int i = 0; i < 64; ++i) pinned[i] = managed[i] = i;
  doubleInPlace<<<2, 32>>>(pinned, 64);
  doubleInPlace<<<2, 32>>>(managed, 64);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(pinned[i], 2 * i);
    EXPECT_EQ(managed[i], 2 * i);
  }
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, pinned + 3), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeHost);
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, managed), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeManaged);
  int onStack = 0;
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, &onStack), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeUnregistered);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaFree(managed), cudaSuccess);
}

TEST_F(Memory, SymbolCopiesReachTheModuleVariables) {
  int values[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  ASSERT_EQ(cudaMemcpyToSymbol(table, values, sizeof values), cudaSuccess);
  int replaced[2] = {-1, -2};
  ASSERT_EQ(cudaMemcpyToSymbol(table, replaced, sizeof replaced, 3 * sizeof(int)), cudaSuccess);
  DeviceBuffer<int> out(8);
  addConstants<<<1, 8>>>(out.get());
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(out.toHost(), (std::vector<int>{13, 21, 34, 0, 1, 61, 74, 81}));

  int back[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, constants, sizeof back), cudaSuccess);
  EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{3, 1, 4, 1}));
  void* address = nullptr;
  ASSERT_EQ(cudaGetSymbolAddress(&address, table), cudaSuccess);
  int viaAddress[8] = {};
  ASSERT_EQ(cudaMemcpy(viaAddress, address, sizeof viaAddress, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(viaAddress[3], -1);
}

TEST_F(Memory, SymbolCopiesCheckTheSymbolTheRangeAndTheDirection) {
  int values[8] = {};
  static int notASymbol = 0;
  expectFailure([&] { return cudaMemcpyToSymbol(notASymbol, values, sizeof(int)); },
                cudaErrorInvalidSymbol, "not a registered");
  expectFailure([&] { return cudaMemcpyToSymbol(table, values, 2 * sizeof(int), 7 * sizeof(int)); },
                cudaErrorInvalidValue, "overrun");
  expectFailure([&] { return cudaMemcpyFromSymbol(values, constants, 5 * sizeof(int)); },
                cudaErrorInvalidValue, "overrun");
  EXPECT_EQ(cudaMemcpyToSymbol(table, values, 4, 0, cudaMemcpyDeviceToHost),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
}

TEST_F(Memory, ResetFreesEverythingAndReloadsModuleVariables) {
  int changed[4] = {9, 9, 9, 9};
  ASSERT_EQ(cudaMemcpyToSymbol(constants, changed, sizeof changed), cudaSuccess);
  void* allocation = nullptr;
  ASSERT_EQ(cudaMalloc(&allocation, 64), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);

  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  int back[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, constants, sizeof back), cudaSuccess);
  EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{3, 1, 4, 1}));
  expectFailure([&] { return cudaFree(allocation); }, cudaErrorInvalidValue, "cudaFree");
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
  cudaGetLastError();
}

TEST_F(Memory, LastErrorIsKeptUntilReadAndPeekingLeavesIt) {
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
  EXPECT_EQ(cudaMalloc(nullptr, 4), cudaErrorInvalidValue);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 4), cudaSuccess);  // a success does not clear it
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  // Each host thread has its own.
  EXPECT_EQ(cudaMalloc(nullptr, 4), cudaErrorInvalidValue);
  cudaError_t seenByOther = cudaErrorUnknown;
  std::thread([&] { seenByOther = cudaGetLastError(); }).join();
  EXPECT_EQ(seenByOther, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

}  // namespace
