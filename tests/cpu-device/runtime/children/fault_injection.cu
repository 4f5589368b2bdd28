// Run under CPU_DEVICE_FAIL by options_process_test: prints each runtime call's
// result and what the program can observe after it, one line each, so the test can
// compare the whole run with what the option asks for.
#include <cstdio>
#include <vector>

#include <cuda_runtime.h>

__global__ void setTo(int* out, int value) { out[threadIdx.x] = value; }

void step(const char* what, cudaError_t result) { std::printf("%s: %s\n", what, cudaGetErrorName(result)); }

int main() {
  constexpr int n = 64;
  int* a = nullptr;
  int* b = nullptr;
  std::vector<int> host(n), back(n, -1);
  for (int i = 0; i < n; ++i) host[i] = i;

  step("cudaMalloc a", cudaMalloc(&a, n * sizeof(int)));
  step("cudaMalloc b", cudaMalloc(&b, n * sizeof(int)));
  std::printf("b after it: %s\n", b == nullptr ? "null" : "set");
  if (b == nullptr) step("cudaMalloc b again", cudaMalloc(&b, n * sizeof(int)));
  step("cudaMemcpy a up", cudaMemcpy(a, host.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  step("cudaMemcpy a up again", cudaMemcpy(a, host.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  step("cudaGetLastError", cudaGetLastError());
  step("cudaGetLastError", cudaGetLastError());
  step("cudaMemset b", cudaMemset(b, 0, n * sizeof(int)));

  setTo<<<1, n>>>(b, 7);
  step("launch 1", cudaGetLastError());
  step("cudaMemcpy b down", cudaMemcpy(back.data(), b, n * sizeof(int), cudaMemcpyDeviceToHost));
  std::printf("b holds: %d\n", back[n - 1]);
  setTo<<<1, n>>>(b, 7);
  step("launch 2", cudaGetLastError());
  step("cudaMemcpy b down", cudaMemcpy(back.data(), b, n * sizeof(int), cudaMemcpyDeviceToHost));
  std::printf("b holds: %d\n", back[n - 1]);

  step("cudaFree a", cudaFree(a));
  step("cudaMemcpy a down", cudaMemcpy(back.data(), a, n * sizeof(int), cudaMemcpyDeviceToHost));
  std::printf("a holds: %d\n", back[n - 1]);
  step("cudaFree a again", cudaFree(a));
  step("cudaFree b", cudaFree(b));
  return 0;
}
