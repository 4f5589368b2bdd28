// Integer and double-precision arithmetic, each result checked against the host:
// wrapping products, high halves, signed division and remainder, shifts, bit counts,
// 64-bit arithmetic, and IEEE double operations (fma, sqrt, division, conversions).
#include <cmath>
#include <cstdint>
#include <vector>

#include "program_check.h"

constexpr int kIntResults = 13;
constexpr int kLongResults = 5;
constexpr int kDoubleResults = 7;

__global__ void integerOps(const int* a, const int* b, int* out, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  int x = a[i], y = b[i];
  unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
  int* r = out + i * kIntResults;
  r[0] = static_cast<int>(ux * uy);
  r[1] = __mulhi(x, y);
  r[2] = static_cast<int>(__umulhi(ux, uy));
  r[3] = y != 0 && !(x == INT32_MIN && y == -1) ? x / y : 0;
  r[4] = y != 0 && !(x == INT32_MIN && y == -1) ? x % y : 0;
  r[5] = uy != 0 ? static_cast<int>(ux / uy) : 0;
  r[6] = x >> (y & 31);
  r[7] = static_cast<int>(ux >> (y & 31));
  r[8] = static_cast<int>(ux << (y & 31));
  r[9] = __popc(ux);
  r[10] = __clz(x);
  r[11] = static_cast<int>(__brev(ux));
  r[12] = min(x, y) ^ max(x, y) ^ abs(y == INT32_MIN ? 0 : y);
}

__global__ void longOps(const long long* a, const long long* b, long long* out, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  long long x = a[i], y = b[i];
  long long* r = out + i * kLongResults;
  r[0] = static_cast<long long>(static_cast<unsigned long long>(x) * static_cast<unsigned long long>(y));
  r[1] = __mul64hi(x, y);
  r[2] = y != 0 ? x / y : 0;
  r[3] = y != 0 ? x % y : 0;
  r[4] = static_cast<long long>(__popcll(static_cast<unsigned long long>(x)) + __clzll(y));
}

__global__ void doubleOps(const double* a, const double* b, const double* c, double* out, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  double x = a[i], y = b[i], z = c[i];
  double* r = out + i * kDoubleResults;
  r[0] = fma(x, y, z);
  r[1] = sqrt(fabs(x));
  r[2] = x / y;
  r[3] = __dadd_rn(__dmul_rn(x, y), z);
  r[4] = static_cast<double>(static_cast<long long>(x * 1000.0));
  r[5] = floor(y) + ceil(z);
  r[6] = static_cast<double>(static_cast<float>(x));
}

namespace host {

int mulhi(int x, int y) { return static_cast<int>((static_cast<int64_t>(x) * y) >> 32); }
unsigned umulhi(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<uint64_t>(x) * y) >> 32);
}
long long mul64hi(long long x, long long y) {
  return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
int popcount(uint64_t v) {
  int count = 0;
  for (; v != 0; v &= v - 1) ++count;
  return count;
}
int leadingZeros(uint64_t v, int width) {
  int zeros = 0;
  for (int bit = width - 1; bit >= 0 && ((v >> bit) & 1) == 0; --bit) ++zeros;
  return zeros;
}
unsigned reverse(unsigned v) {
  unsigned r = 0;
  for (int bit = 0; bit < 32; ++bit) r |= ((v >> bit) & 1u) << (31 - bit);
  return r;
}
int arithmeticShift(int v, int s) {
  // Division rounding toward minus infinity is what an arithmetic shift does.
  int64_t wide = v;
  int64_t divisor = int64_t{1} << s;
  int64_t q = wide / divisor;
  if (wide % divisor != 0 && wide < 0) --q;
  return static_cast<int>(q);
}

}  // namespace host

int main() {
  const int n = 4099;
  Lcg random(5);
  std::vector<int> ia(n), ib(n);
  std::vector<long long> la(n), lb(n);
  std::vector<double> da(n), db(n), dc(n);
  const int edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, 2, -2, 31, 32, 65536};
  for (int i = 0; i < n; ++i) {
    ia[i] = i < 100 ? edges[i % 10] : static_cast<int>(random.next());
    ib[i] = i < 100 ? edges[i / 10] : static_cast<int>(random.next()) >> (random.next() % 31);
    la[i] = static_cast<long long>((uint64_t{random.next()} << 32) | random.next());
    lb[i] = i % 7 == 0 ? -1 : static_cast<long long>(random.next()) * (i % 2 ? 1 : -977);
    da[i] = (static_cast<double>(random.next()) - 2147483648.0) / 1048576.0;
    db[i] = (static_cast<double>(random.next()) + 1.0) / 3.0e5 * (i % 3 ? 1 : -1);
    dc[i] = std::ldexp(static_cast<double>(random.next()), -20 - static_cast<int>(i % 40));
  }
  // Zero divisors and the most negative quotient: the kernels guard them, so the
  // unguarded host code below never meets them.
  lb[1] = 0;
  la[2] = INT64_MIN;
  lb[2] = 7;

  int *dIa, *dIb, *dIr;
  long long *dLa, *dLb, *dLr;
  double *dDa, *dDb, *dDc, *dDr;
  CHECK_CUDA(cudaMalloc(&dIa, n * sizeof(int)));
  CHECK_CUDA(cudaMalloc(&dIb, n * sizeof(int)));
  CHECK_CUDA(cudaMalloc(&dIr, n * kIntResults * sizeof(int)));
  CHECK_CUDA(cudaMalloc(&dLa, n * sizeof(long long)));
  CHECK_CUDA(cudaMalloc(&dLb, n * sizeof(long long)));
  CHECK_CUDA(cudaMalloc(&dLr, n * kLongResults * sizeof(long long)));
  CHECK_CUDA(cudaMalloc(&dDa, n * sizeof(double)));
  CHECK_CUDA(cudaMalloc(&dDb, n * sizeof(double)));
  CHECK_CUDA(cudaMalloc(&dDc, n * sizeof(double)));
  CHECK_CUDA(cudaMalloc(&dDr, n * kDoubleResults * sizeof(double)));
  CHECK_CUDA(cudaMemcpy(dIa, ia.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(dIb, ib.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(dLa, la.data(), n * sizeof(long long), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(dLb, lb.data(), n * sizeof(long long), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(dDa, da.data(), n * sizeof(double), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(dDb, db.data(), n * sizeof(double), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(dDc, dc.data(), n * sizeof(double), cudaMemcpyHostToDevice));

  const int threads = 128, blocks = (n + threads - 1) / threads;
  integerOps<<<blocks, threads>>>(dIa, dIb, dIr, n);
  longOps<<<blocks, threads>>>(dLa, dLb, dLr, n);
  doubleOps<<<blocks, threads>>>(dDa, dDb, dDc, dDr, n);
  CHECK_CUDA(cudaGetLastError());
  std::vector<int> ir(n * kIntResults);
  std::vector<long long> lr(n * kLongResults);
  std::vector<double> dr(n * kDoubleResults);
  CHECK_CUDA(cudaMemcpy(ir.data(), dIr, ir.size() * sizeof(int), cudaMemcpyDeviceToHost));
  CHECK_CUDA(cudaMemcpy(lr.data(), dLr, lr.size() * sizeof(long long), cudaMemcpyDeviceToHost));
  CHECK_CUDA(cudaMemcpy(dr.data(), dDr, dr.size() * sizeof(double), cudaMemcpyDeviceToHost));

  Mismatches m;
  for (int i = 0; i < n; ++i) {
    const int x = ia[i], y = ib[i];
    const unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
    const int s = y & 31;
    const bool divisible = y != 0 && !(x == INT32_MIN && y == -1);
    const int* r = &ir[i * kIntResults];
    m.check("mul.lo", i, r[0], static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(ux) * uy)));
    m.check("mul.hi.s32", i, r[1], host::mulhi(x, y));
    m.check("mul.hi.u32", i, static_cast<unsigned>(r[2]), host::umulhi(ux, uy));
    m.check("div.s32", i, r[3], divisible ? x / y : 0);
    m.check("rem.s32", i, r[4], divisible ? x % y : 0);
    m.check("div.u32", i, static_cast<unsigned>(r[5]), uy != 0 ? ux / uy : 0u);
    m.check("shr.s32", i, r[6], host::arithmeticShift(x, s));
    m.check("shr.u32", i, static_cast<unsigned>(r[7]), ux >> s);
    m.check("shl.b32", i, static_cast<unsigned>(r[8]), static_cast<unsigned>((uint64_t{ux} << s) & 0xffffffffu));
    m.check("popc", i, r[9], host::popcount(ux));
    m.check("clz", i, r[10], host::leadingZeros(ux, 32));
    m.check("brev", i, static_cast<unsigned>(r[11]), host::reverse(ux));
    const int low = x < y ? x : y, high = x < y ? y : x;
    const int magnitude = y == INT32_MIN ? 0 : (y < 0 ? -y : y);
    m.check("min^max^abs", i, r[12], low ^ high ^ magnitude);

    const long long lx = la[i], ly = lb[i];
    const long long* q = &lr[i * kLongResults];
    m.check("mul.lo.s64", i, q[0],
            static_cast<long long>(static_cast<unsigned long long>(lx) * static_cast<unsigned long long>(ly)));
    m.check("mul.hi.s64", i, q[1], host::mul64hi(lx, ly));
    m.check("div.s64", i, q[2], ly != 0 ? lx / ly : 0);
    m.check("rem.s64", i, q[3], ly != 0 ? lx % ly : 0);
    m.check("popc+clz.b64", i, q[4],
            static_cast<long long>(host::popcount(static_cast<uint64_t>(lx)) +
                                   host::leadingZeros(static_cast<uint64_t>(ly), 64)));

    const double x2 = da[i], y2 = db[i], z2 = dc[i];
    const double* d = &dr[i * kDoubleResults];
    m.check("fma.rn.f64", i, d[0], std::fma(x2, y2, z2));
    m.check("sqrt.rn.f64", i, d[1], std::sqrt(std::fabs(x2)));
    m.check("div.rn.f64", i, d[2], x2 / y2);
    volatile double product = x2 * y2;  // rounded on its own, then added
    m.check("mul+add.f64", i, d[3], product + z2);
    m.check("cvt.rzi.s64.f64", i, d[4], static_cast<double>(static_cast<long long>(x2 * 1000.0)));
    m.check("floor+ceil", i, d[5], std::floor(y2) + std::ceil(z2));
    m.check("cvt.rn.f32.f64", i, d[6], static_cast<double>(static_cast<float>(x2)));
  }
  for (void* p : {static_cast<void*>(dIa), static_cast<void*>(dIb), static_cast<void*>(dIr),
                  static_cast<void*>(dLa), static_cast<void*>(dLb), static_cast<void*>(dLr),
                  static_cast<void*>(dDa), static_cast<void*>(dDb), static_cast<void*>(dDc),
                  static_cast<void*>(dDr)}) {
    CHECK_CUDA(cudaFree(p));
  }
  return m.finish("int_double_math");
}
