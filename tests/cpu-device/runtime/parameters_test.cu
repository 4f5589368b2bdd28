// Kernel arguments of every kind reach the kernel at the offsets and sizes its PTX
// declares, through <<<>>> and through cudaLaunchKernel's argument array.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

#include "cuda_test_support.h"

// Every parameter kind the marshalling must place at its offset and size.
struct Triple {
  char c;
  double d;
  short s;
};

__global__ void mixedParameters(long long* out, char c, double d, short s, Triple t,
                                unsigned long long u, float f) {
  out[0] = c;
  out[1] = static_cast<long long>(d * 4.0);
  out[2] = s;
  out[3] = t.c + static_cast<long long>(t.d * 2.0) + t.s;
  out[4] = static_cast<long long>(u >> 1);
  out[5] = static_cast<long long>(f * 8.0f);
}

namespace {

class Parameters : public CudaTest {};

TEST_F(Parameters, ArePlacedAsTheKernelDeclaresThem) {
  DeviceBuffer<long long> out(6);
  Triple t{5, 2.5, -300};
  mixedParameters<<<1, 1>>>(out.get(), -7, 1.75, 12345, t, 0xfffffffffffffffeull, 0.375f);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<long long> host = out.toHost();
  EXPECT_EQ(host, (std::vector<long long>{-7, 7, 12345, 5 + 5 - 300,
                                          static_cast<long long>(0x7fffffffffffffffull), 3}));

  // The same through cudaLaunchKernel's argument array.
  DeviceBuffer<long long> again(6);
  long long* outPtr = again.get();
  char c = -7;
  double d = 1.75;
  short s = 12345;
  unsigned long long u = 0xfffffffffffffffeull;
  float f = 0.375f;
  void* args[] = {&outPtr, &c, &d, &s, &t, &u, &f};
  ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(mixedParameters), dim3(1), dim3(1), args, 0,
                             nullptr),
            cudaSuccess);
  EXPECT_EQ(again.toHost(), host);
}

}  // namespace
