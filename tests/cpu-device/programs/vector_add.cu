// Vector addition with a grid-stride loop, launched with <<<>>> and with
// cudaLaunchKernel, on a length that no launch shape divides.
#include <vector>

#include "program_check.h"

__global__ void addVectors(const float* a, const float* b, float* c, int n) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    c[i] = a[i] + b[i];
  }
}

int main() {
  const int n = 1000003;
  std::vector<float> a(n), b(n), c(n);
  for (int i = 0; i < n; ++i) {
    a[i] = static_cast<float>(i) * 0.5f;
    b[i] = 1.0f / static_cast<float>(i + 1);
  }
  const size_t bytes = n * sizeof(float);
  float *da = nullptr, *db = nullptr, *dc = nullptr;
  CHECK_CUDA(cudaMalloc(&da, bytes));
  CHECK_CUDA(cudaMalloc(&db, bytes));
  CHECK_CUDA(cudaMalloc(&dc, bytes));
  CHECK_CUDA(cudaMemcpy(da, a.data(), bytes, cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(db, b.data(), bytes, cudaMemcpyHostToDevice));

  Mismatches mismatches;
  addVectors<<<57, 192>>>(da, db, dc, n);
  CHECK_CUDA(cudaGetLastError());
  CHECK_CUDA(cudaMemcpy(c.data(), dc, bytes, cudaMemcpyDeviceToHost));
  for (int i = 0; i < n; ++i) mismatches.check("<<<>>> c", i, c[i], a[i] + b[i]);

  // The same kernel through cudaLaunchKernel, over a shorter prefix: the tail keeps
  // the earlier results.
  CHECK_CUDA(cudaMemset(dc, 0, bytes));
  int prefix = n / 3;
  void* args[] = {&da, &db, &dc, &prefix};
  CHECK_CUDA(cudaLaunchKernel(reinterpret_cast<const void*>(addVectors), dim3(5), dim3(96, 1, 1),
                              args, 0, nullptr));
  CHECK_CUDA(cudaDeviceSynchronize());
  CHECK_CUDA(cudaMemcpy(c.data(), dc, bytes, cudaMemcpyDeviceToHost));
  for (int i = 0; i < n; ++i) {
    mismatches.check("cudaLaunchKernel c", i, c[i], i < prefix ? a[i] + b[i] : 0.0f);
  }

  CHECK_CUDA(cudaFree(da));
  CHECK_CUDA(cudaFree(db));
  CHECK_CUDA(cudaFree(dc));
  return mismatches.finish("vector_add");
}
