// Run with CPU_DEVICE_LEAK_CHECK=1 by options_process_test: leaves two allocations
// behind and frees one more only in an atexit handler, which the check must wait for.
#include <cstdlib>

#include <cuda_runtime.h>

namespace {

void* freedAtExit = nullptr;

void freeAtExit() { cudaFree(freedAtExit); }

}  // namespace

int main() {
  void* freedNow = nullptr;
  void* leaked = nullptr;
  void* pinned = nullptr;
  if (cudaMalloc(&freedNow, 4096) != cudaSuccess) return 1;   // cudaMalloc call 1
  if (cudaMalloc(&leaked, 1000) != cudaSuccess) return 1;     // call 2, never freed
  if (cudaMalloc(&freedAtExit, 16) != cudaSuccess) return 1;  // call 3
  std::atexit(freeAtExit);
  if (cudaMallocHost(&pinned, 64) != cudaSuccess) return 1;   // never freed
  return cudaFree(freedNow) == cudaSuccess ? 0 : 1;
}
