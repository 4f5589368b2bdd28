// Kernels that fault while they run: addresses outside every allocation, in each state
// space; misaligned accesses; a barrier only part of the block reaches; a trap; a
// shuffle from outside its member mask. Where one thread is meant to fault, it is
// thread (5,0,0) of block (1,0,0), so the message can be checked for naming it.
// assert() is the point of one case, whatever the build type says.
#undef NDEBUG
#include <cassert>

#include <cuda_runtime.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "hostile_case.h"

namespace {
__device__ bool isTheCulprit() { return blockIdx.x == 1 && threadIdx.x == 5; }
}  // namespace

// Its host shadow is what a program passes by mistake when it takes the variable's
// address on the host.
__device__ int deviceCounter;

extern "C" __global__ void readOne(const int* p, int* out) {
  if (isTheCulprit()) out[0] = *p;
}

extern "C" __global__ void writeOne(int* p) {
  if (isTheCulprit()) *p = 7;
}

extern "C" __global__ void readFloatOne(const float* p, float* out) {
  if (isTheCulprit()) out[0] = *p;
}

extern "C" __global__ void readVectorOne(const float4* p, float4* out) {
  if (isTheCulprit()) out[0] = *p;
}

extern "C" __global__ void addAtomicallyOne(int* p) {
  if (isTheCulprit()) atomicAdd(p, 1);
}

// A generic store, which may reach any state space: nvcc would make one of global
// memory out of a plain one, so it is written out.
extern "C" __global__ void writeGeneric(int* p) {
  if (isTheCulprit()) asm volatile("st.u32 [%0], %1;" ::"l"(p), "r"(7) : "memory");
}

extern "C" __global__ void readStaticShared(int index, int* out) {
  __shared__ int table[32];
  table[threadIdx.x] = threadIdx.x;
  __syncthreads();
  if (isTheCulprit()) out[0] = table[index];
}

extern "C" __global__ void writeStaticShared(int index, int* out) {
  __shared__ int table[32];
  table[threadIdx.x] = threadIdx.x;
  __syncthreads();
  if (isTheCulprit()) table[index] = 7;
  __syncthreads();
  out[threadIdx.x] = table[threadIdx.x];
}

extern "C" __global__ void writeDynamicShared(int index, int* out) {
  extern __shared__ int dynamicTable[];
  dynamicTable[threadIdx.x] = threadIdx.x;
  __syncthreads();
  if (isTheCulprit()) dynamicTable[index] = 7;
  out[threadIdx.x] = dynamicTable[threadIdx.x];
}

extern "C" __global__ void readSharedAtByte(int byteOffset, int* out) {
  __shared__ int table[32];
  table[threadIdx.x] = threadIdx.x;
  __syncthreads();
  if (isTheCulprit()) out[0] = *reinterpret_cast<const int*>(reinterpret_cast<const char*>(table) + byteOffset);
}

// An index known only at run time keeps the array in local memory.
extern "C" __global__ void readLocal(int index, int* out) {
  int local[8];
  for (int i = 0; i < 8; ++i) local[i] = out[i] + i;
  if (isTheCulprit()) out[0] = local[index];
}

// Only the thread at (bx,by,bz) (tx,ty,tz) stores through the null pointer.
extern "C" __global__ void faultAtOneSpot(int* p, int bx, int by, int bz, int tx, int ty, int tz) {
  if (blockIdx.x == bx && blockIdx.y == by && blockIdx.z == bz && threadIdx.x == tx && threadIdx.y == ty &&
      threadIdx.z == tz) {
    *p = 1;
  }
}

// Threads 0..15 wait at a barrier the others never reach: on a GPU the block hangs.
extern "C" __global__ void syncInsideABranch(int* out) {
  if (threadIdx.x < 16) {
    out[threadIdx.x] = 1;
    __syncthreads();
  }
  out[threadIdx.x] += 2;
  __syncthreads();
  out[threadIdx.x] += 3;
}

// Barrier 1 waits for 64 threads; the block has 32.
extern "C" __global__ void waitForMoreThreadsThanTheBlockHas(int* out) {
  out[threadIdx.x] = 1;
  asm volatile("bar.sync 1, 64;" ::: "memory");
  out[threadIdx.x] = 2;
}

extern "C" __global__ void assertsInOneThread(int* out) {
  assert(!isTheCulprit());
  out[threadIdx.x] = 1;
}

// printf reads its %s argument through the same checks as a load.
extern "C" __global__ void printsString(const char* text) {
  if (isTheCulprit()) printf("%s\n", text);
}

extern "C" __global__ void trapsInOneThread(int* out) {
  out[threadIdx.x] = 1;
  if (blockIdx.x == 3 && threadIdx.x == 7) __trap();
}

// Every lane executes a shuffle whose member mask names lane 0 only.
extern "C" __global__ void shuffleOutsideItsMask(int* out) {
  out[threadIdx.x] = __shfl_sync(0x1u, static_cast<int>(threadIdx.x), 0);
}

namespace {

using hostile::announceAddress;
using hostile::Case;
using hostile::kInts;
using hostile::launch;
using hostile::Outcome;

// The culprit is in block 1 of two blocks of 32.
const dim3 kGrid(2), kBlock(32);

template <class T>
T* bytesAfter(void* base, std::ptrdiff_t bytes) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + bytes);
}

cudaError_t readAt(const int* p, int* data) {
  if (p) announceAddress(p);
  return launch(readOne, kGrid, kBlock, 0, p, data);
}

cudaError_t writeAt(int* p) {
  if (p) announceAddress(p);
  return launch(writeOne, kGrid, kBlock, 0, p);
}

// A device buffer the case gives up (cudaFree) before its kernel uses it.
int* freedBuffer() {
  int* gone = nullptr;
  if (cudaMalloc(&gone, 256) != cudaSuccess || cudaFree(gone) != cudaSuccess) return nullptr;
  return gone;
}

// Two allocations of 100 bytes: an address 128 bytes into the lower one's slot lies
// after its end and, since allocations start 256-aligned, before the other's start.
int* betweenTwoAllocations() {
  void* a = nullptr;
  void* b = nullptr;
  if (cudaMalloc(&a, 100) != cudaSuccess || cudaMalloc(&b, 100) != cudaSuccess) return nullptr;
  void* lower = a < b ? a : b;
  return bytesAfter<int>(lower, 128);
}

cudaError_t writeGenericAt(uintptr_t address) {
  return launch(writeGeneric, kGrid, kBlock, 0, reinterpret_cast<int*>(address));
}

// The fault lands while another host thread keeps launching a sound kernel; that
// thread must see the fault's error next, and nothing else before it.
cudaError_t faultWhileAnotherThreadLaunches(int* data) {
  cudaError_t seen = cudaSuccess;
  std::atomic<bool> started{false};
  std::thread other([&] {
    for (int round = 0; round < 100000 && seen == cudaSuccess; ++round) {
      seen = launch(addAtomicallyOne, kGrid, kBlock, 0, data + 8);
      if (seen == cudaSuccess) seen = cudaDeviceSynchronize();
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  const cudaError_t launched = writeAt(nullptr);
  other.join();
  return seen == cudaErrorIllegalAddress ? launched : cudaErrorUnknown;
}

const bool kAdded = hostile::addCases({
    // Global memory.
    {"GlobalReadJustPastTheEnd", Outcome::Sticky, [](int* data) { return readAt(data + kInts, data); }},
    // Over a mebibyte, mapped by itself with room to spare after the end.
    {"GlobalReadJustPastTheEndOfALargeBlock", Outcome::Sticky,
     [](int* data) {
       const size_t bytes = (size_t{3} << 20) + 100;
       void* large = nullptr;
       if (cudaMalloc(&large, bytes) != cudaSuccess) return cudaErrorUnknown;
       return readAt(bytesAfter<const int>(large, bytes), data);
     }},
    {"GlobalWriteJustBeforeTheStart", Outcome::Sticky, [](int* data) { return writeAt(data - 1); }},
    {"GlobalReadFarAway", Outcome::Sticky,
     [](int* data) { return readAt(bytesAfter<int>(data, std::ptrdiff_t{1} << 40), data); }},
    {"GlobalWriteBetweenTwoAllocations", Outcome::Sticky, [](int*) { return writeAt(betweenTwoAllocations()); }},
    {"GlobalReadAfterFree", Outcome::Sticky, [](int* data) { return readAt(freedBuffer(), data); }},
    {"GlobalWriteAfterFree", Outcome::Sticky, [](int*) { return writeAt(freedBuffer()); }},
    {"GlobalVectorReadStraddlesTheEnd", Outcome::Sticky,
     [](int*) {
       void* small = nullptr;
       if (cudaMalloc(&small, 100) != cudaSuccess) return cudaErrorUnknown;
       const float4* p = bytesAfter<const float4>(small, 96);
       announceAddress(p);
       return launch(readVectorOne, kGrid, kBlock, 0, p, static_cast<float4*>(small));
     }},
    // Host memory the device was never given.
    {"HostStackWrite", Outcome::Sticky,
     [](int*) {
       int onTheStack[4] = {};
       cudaError_t launched = writeAt(&onTheStack[1]);
       return onTheStack[1] == 0 ? launched : cudaErrorUnknown;
     }},
    {"HostShadowOfADeviceVariableWrite", Outcome::Sticky, [](int*) { return writeAt(&deviceCounter); }},
    {"FaultAtOnePlaceOfA3DLaunch", Outcome::Sticky,
     [](int*) {
       return launch(faultAtOneSpot, dim3(40, 3, 2), dim3(8, 4, 2), 0, static_cast<int*>(nullptr), 37, 2, 1, 5, 3, 1);
     }},
    // 2^31 - 1 blocks: the launch ends at the fault instead of running them all.
    {"FaultInTheFirstBlockOfTheLargestGrid", Outcome::Sticky,
     [](int*) {
       return launch(faultAtOneSpot, dim3(0x7fffffffu), dim3(32), 0, static_cast<int*>(nullptr), 0, 0, 0, 0, 0, 0);
     }},
    {"FaultWhileAnotherThreadLaunches", Outcome::Sticky, faultWhileAnotherThreadLaunches},
    {"NullRead", Outcome::Sticky, [](int* data) { return readAt(nullptr, data); }},
    {"NullWrite", Outcome::Sticky, [](int*) { return writeAt(nullptr); }},
    // Generic addresses the CPU device reserves for shared and local memory, and one
    // no host pointer can have.
    {"GenericWriteIntoTheSharedWindow", Outcome::Sticky,
     [](int*) { return writeGenericAt(0xA000000000000010u); }},
    {"GenericWriteIntoTheLocalWindow", Outcome::Sticky,
     [](int*) { return writeGenericAt(0xB000000000000100u); }},
    {"GenericWriteToANonCanonicalAddress", Outcome::Sticky,
     [](int*) { return writeGenericAt(0x8000000000000000u); }},
    // Shared and local memory.
    {"StaticSharedReadPastTheEnd", Outcome::Sticky,
     [](int* data) { return launch(readStaticShared, kGrid, kBlock, 0, 32, data); }},
    {"StaticSharedReadBeforeTheStart", Outcome::Sticky,
     [](int* data) { return launch(readStaticShared, kGrid, kBlock, 0, -1, data); }},
    {"StaticSharedWriteFarAway", Outcome::Sticky,
     [](int* data) { return launch(writeStaticShared, kGrid, kBlock, 0, 1 << 24, data); }},
    {"DynamicSharedWritePastTheLaunchSize", Outcome::Sticky,
     [](int* data) { return launch(writeDynamicShared, kGrid, kBlock, 32 * sizeof(int), 32, data); }},
    {"LocalReadPastTheArray", Outcome::Sticky, [](int* data) { return launch(readLocal, kGrid, kBlock, 0, 4096, data); }},
    // Alignment.
    {"MisalignedFloatRead", Outcome::Sticky,
     [](int* data) {
       const float* p = bytesAfter<const float>(data, 2);
       announceAddress(p);
       return launch(readFloatOne, kGrid, kBlock, 0, p, bytesAfter<float>(data, 0));
     }},
    {"MisalignedVectorRead", Outcome::Sticky,
     [](int* data) {
       const float4* p = bytesAfter<const float4>(data, 4);
       announceAddress(p);
       return launch(readVectorOne, kGrid, kBlock, 0, p, bytesAfter<float4>(data, 128));
     }},
    {"MisalignedAtomic", Outcome::Sticky,
     [](int* data) {
       int* p = bytesAfter<int>(data, 2);
       announceAddress(p);
       return launch(addAtomicallyOne, kGrid, kBlock, 0, p);
     }},
    {"MisalignedSharedRead", Outcome::Sticky,
     [](int* data) { return launch(readSharedAtByte, kGrid, kBlock, 0, 6, data); }},
    // Control.
    {"BarrierOnlyHalfTheBlockReaches", Outcome::Sticky,
     [](int* data) { return launch(syncInsideABranch, dim3(1), dim3(32), 0, data); }},
    {"BarrierCountAboveTheBlockSize", Outcome::Sticky,
     [](int* data) { return launch(waitForMoreThreadsThanTheBlockHas, dim3(1), dim3(32), 0, data); }},
    {"Trap", Outcome::Sticky, [](int* data) { return launch(trapsInOneThread, dim3(4), dim3(8), 0, data); }},
    {"AssertInOneThread", Outcome::Sticky,
     [](int* data) { return launch(assertsInOneThread, kGrid, kBlock, 0, data); }},
    {"PrintfOfAStringPastTheEnd", Outcome::Sticky,
     [](int* data) {
       const char* past = reinterpret_cast<const char*>(data + kInts);
       announceAddress(past);
       return launch(printsString, kGrid, kBlock, 0, past);
     }},
    {"ShuffleOutsideItsMemberMask", Outcome::Sticky,
     [](int* data) { return launch(shuffleOutsideItsMask, dim3(1), dim3(32), 0, data); }},
});

}  // namespace
