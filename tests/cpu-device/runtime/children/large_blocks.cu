// Run with CPU_DEVICE_LEAK_CHECK=1 CPU_DEVICE_FAIL=cudaMalloc:2 by options_process_test:
// a large block is freed and kept, an injected cudaMalloc failure must leave it kept,
// the next cudaMalloc gets it back and never frees it. Prints whether it came back.
#include <cstdio>

#include <cuda_runtime.h>

int main() {
  const size_t size = size_t{8} << 20;
  void* first = nullptr;
  void* failed = nullptr;
  void* second = nullptr;
  void* third = nullptr;
  if (cudaMalloc(&first, size) != cudaSuccess) return 1;  // cudaMalloc call 1
  if (cudaFree(first) != cudaSuccess) return 1;
  if (cudaMalloc(&failed, size) != cudaErrorMemoryAllocation || failed != nullptr) return 2;  // call 2
  if (cudaMalloc(&second, size) != cudaSuccess) return 1;  // call 3, never freed
  if (cudaMalloc(&third, size) != cudaSuccess) return 1;   // call 4
  if (cudaFree(third) != cudaSuccess) return 1;            // kept until exit, no leak
  std::printf("%s\n", second == first ? "kept block reused" : "fresh block");
  return 0;
}
