// __device__ and __constant__ variables: set with cudaMemcpyToSymbol (whole and at an
// offset), read back with cudaMemcpyFromSymbol, reached through cudaGetSymbolAddress,
// and one with an initial value the module carries.
#include <cmath>
#include <vector>

#include "program_check.h"

__constant__ float coefficients[4];
__device__ int bias;
__device__ int initialised = 42;
__device__ unsigned long long visits;

__global__ void evaluate(const float* x, float* y, int* tagged, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float v = x[i];
  float r = __fmaf_rn(__fmaf_rn(__fmaf_rn(coefficients[3], v, coefficients[2]), v, coefficients[1]), v,
                      coefficients[0]);
  y[i] = r;
  tagged[i] = i + bias + initialised;
  atomicAdd(&visits, 1ull);
}

int main() {
  const int n = 3001;
  std::vector<float> x(n), y(n);
  std::vector<int> tagged(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i - 1500) / 256.0f;
  const float coefficientValues[4] = {0.5f, -1.25f, 0.125f, 3.0f};
  CHECK_CUDA(cudaMemcpyToSymbol(coefficients, coefficientValues, 2 * sizeof(float)));
  CHECK_CUDA(cudaMemcpyToSymbol(coefficients, coefficientValues + 2, 2 * sizeof(float),
                                2 * sizeof(float), cudaMemcpyHostToDevice));
  const int biasValue = -7;
  CHECK_CUDA(cudaMemcpyToSymbol(bias, &biasValue, sizeof biasValue));

  float *dX = nullptr, *dY = nullptr;
  int* dTagged = nullptr;
  CHECK_CUDA(cudaMalloc(&dX, n * sizeof(float)));
  CHECK_CUDA(cudaMalloc(&dY, n * sizeof(float)));
  CHECK_CUDA(cudaMalloc(&dTagged, n * sizeof(int)));
  CHECK_CUDA(cudaMemcpy(dX, x.data(), n * sizeof(float), cudaMemcpyHostToDevice));

  Mismatches m;
  int before = 0;
  CHECK_CUDA(cudaMemcpyFromSymbol(&before, initialised, sizeof before));
  m.check("initialised before launch", 0, before, 42);

  for (int round = 0; round < 2; ++round) {
    // Reset the counter through its device address, as a program that passes symbol
    // addresses to kernels or memset would.
    void* visitsAddress = nullptr;
    CHECK_CUDA(cudaGetSymbolAddress(&visitsAddress, visits));
    size_t visitsSize = 0;
    CHECK_CUDA(cudaGetSymbolSize(&visitsSize, visits));
    m.check("visits size", 0, visitsSize, sizeof(unsigned long long));
    CHECK_CUDA(cudaMemset(visitsAddress, 0, visitsSize));

    evaluate<<<(n + 63) / 64, 64>>>(dX, dY, dTagged, n);
    CHECK_CUDA(cudaGetLastError());
    CHECK_CUDA(cudaMemcpy(y.data(), dY, n * sizeof(float), cudaMemcpyDeviceToHost));
    CHECK_CUDA(cudaMemcpy(tagged.data(), dTagged, n * sizeof(int), cudaMemcpyDeviceToHost));
    unsigned long long counted = 0;
    CHECK_CUDA(cudaMemcpyFromSymbol(&counted, visits, sizeof counted, 0, cudaMemcpyDeviceToHost));
    m.check("visits", static_cast<size_t>(round), counted, static_cast<unsigned long long>(n));
  }
  const float* c = coefficientValues;
  for (int i = 0; i < n; ++i) {
    float v = x[i];
    float want = std::fmaf(std::fmaf(std::fmaf(c[3], v, c[2]), v, c[1]), v, c[0]);
    m.check("polynomial", i, y[i], want);
    m.check("tagged", i, tagged[i], i + biasValue + 42);
  }
  CHECK_CUDA(cudaFree(dX));
  CHECK_CUDA(cudaFree(dY));
  CHECK_CUDA(cudaFree(dTagged));
  return m.finish("device_symbol");
}
