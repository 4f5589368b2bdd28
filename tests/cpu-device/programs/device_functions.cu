// Device functions that nvcc keeps as calls: the program's own __noinline__ functions
// (early returns taken by some threads only, a function calling another, a struct
// returned by value, results through pointers) checked exactly against the same code on
// the host; and the double-precision math library's out-of-line paths (sin and cos of
// huge arguments, whose argument reduction is a multi-word product with carries, and
// pow), checked against the host's libm within 3 units in the last place: the device
// functions promise 2 ulp of the exact value, the host's at most 1.
#include <cmath>
#include <cstring>
#include <vector>

#include "program_check.h"

struct Span {
  int low, high;
};

__host__ __device__ __noinline__ int clampTo(int v, int low, int high) {
  if (v < low) return low;  // taken by some threads of a warp only
  if (v > high) return high;
  return v;
}

__host__ __device__ __noinline__ Span spanOf(int a, int b) {
  Span s;
  s.low = clampTo(a < b ? a : b, -1000, 1000);
  s.high = clampTo(a < b ? b : a, -1000, 1000);
  return s;
}

__host__ __device__ __noinline__ void digitsOf(int v, int* count, int* sum) {
  int n = 0, total = 0;
  unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
  do {
    total += int(u % 10);
    u /= 10;
    ++n;
  } while (u != 0);
  *count = n;
  *sum = total;
}

__global__ void integerFunctions(const int* a, const int* b, int* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const Span s = spanOf(a[i], b[i]);
  int count = 0, sum = 0;
  digitsOf(a[i] * 37, &count, &sum);
  out[4 * i + 0] = s.low;
  out[4 * i + 1] = s.high;
  out[4 * i + 2] = count;
  out[4 * i + 3] = sum;
}

// pow's base comes from the host: nvcc would contract a * b + c in it into an fma.
__global__ void doubleMath(const double* x, const double* base, double* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  out[3 * i + 0] = sin(x[i]);
  out[3 * i + 1] = cos(x[i]);
  out[3 * i + 2] = pow(base[i], 1.0 / 3.0 + i % 5);
}

// How many representable doubles lie between a and b.
uint64_t ulpsApart(double a, double b) {
  if (a == b) return 0;
  if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b)) return ~0ull;
  int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  return uint64_t(ia > ib ? ia - ib : ib - ia);
}

int main() {
  Mismatches m;
  {
    const int n = 1000;
    Lcg random(3);
    std::vector<int> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = int(random.next() % 4001) - 2000;
      b[i] = int(random.next() % 4001) - 2000;
    }
    int *dA = nullptr, *dB = nullptr, *dOut = nullptr;
    CHECK_CUDA(cudaMalloc(&dA, n * sizeof(int)));
    CHECK_CUDA(cudaMalloc(&dB, n * sizeof(int)));
    CHECK_CUDA(cudaMalloc(&dOut, 4 * n * sizeof(int)));
    CHECK_CUDA(cudaMemcpy(dA, a.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    CHECK_CUDA(cudaMemcpy(dB, b.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    integerFunctions<<<(n + 127) / 128, 128>>>(dA, dB, dOut, n);
    CHECK_CUDA(cudaGetLastError());
    std::vector<int> out(4 * n);
    CHECK_CUDA(cudaMemcpy(out.data(), dOut, out.size() * sizeof(int), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) {
      const Span s = spanOf(a[i], b[i]);
      int count = 0, sum = 0;
      digitsOf(a[i] * 37, &count, &sum);
      m.check("span low", i, out[4 * i], s.low);
      m.check("span high", i, out[4 * i + 1], s.high);
      m.check("digit count", i, out[4 * i + 2], count);
      m.check("digit sum", i, out[4 * i + 3], sum);
    }
    CHECK_CUDA(cudaFree(dA));
    CHECK_CUDA(cudaFree(dB));
    CHECK_CUDA(cudaFree(dOut));
  }
  {
    // Small arguments, and huge ones that take the multi-word reduction.
    std::vector<double> x = {0.5,   -3.0,    100.25, 1e5,     -7.5e5, 1e6 + 0.1,
                             3.0e9, -1.0e15, 1e22,   5.0e200, 1.7976931348623157e308};
    Lcg random(11);
    while (x.size() < 200) {
      x.push_back(std::ldexp(double(random.next()) + 0.5, int(random.next() % 900)));
    }
    const int n = int(x.size());
    std::vector<double> base(n);
    for (int i = 0; i < n; ++i) base[i] = std::fabs(x[i]) * 1e-20 + 0.5;
    double *dX = nullptr, *dBase = nullptr, *dOut = nullptr;
    CHECK_CUDA(cudaMalloc(&dX, n * sizeof(double)));
    CHECK_CUDA(cudaMalloc(&dBase, n * sizeof(double)));
    CHECK_CUDA(cudaMalloc(&dOut, 3 * n * sizeof(double)));
    CHECK_CUDA(cudaMemcpy(dX, x.data(), n * sizeof(double), cudaMemcpyHostToDevice));
    CHECK_CUDA(cudaMemcpy(dBase, base.data(), n * sizeof(double), cudaMemcpyHostToDevice));
    doubleMath<<<(n + 63) / 64, 64>>>(dX, dBase, dOut, n);
    CHECK_CUDA(cudaGetLastError());
    std::vector<double> out(3 * n);
    CHECK_CUDA(cudaMemcpy(out.data(), dOut, out.size() * sizeof(double), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) {
      const double want[3] = {std::sin(x[i]), std::cos(x[i]), std::pow(base[i], 1.0 / 3.0 + i % 5)};
      const char* names[3] = {"sin", "cos", "pow"};
      for (int k = 0; k < 3; ++k) {
        if (ulpsApart(out[3 * i + k], want[k]) > 3) m.check(names[k], i, out[3 * i + k], want[k]);
      }
    }
    CHECK_CUDA(cudaFree(dX));
    CHECK_CUDA(cudaFree(dBase));
    CHECK_CUDA(cudaFree(dOut));
  }
  return m.finish("device_functions");
}
