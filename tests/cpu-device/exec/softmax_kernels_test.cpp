// The program's four kernels, as nvcc compiles them, run on the executor: results
// checked against host arithmetic and the exact values the kernels' contract names.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "exec_fixture.h"

namespace cpudev::exec::testing {
namespace {

std::string readSoftmaxPtx() {
  std::ifstream in(EXEC_SOFTMAX_PTX);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SoftmaxKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.parseStatus().ok()) << program.parseStatus().message;
  }

  static LaunchShape shape(uint32_t blocks, uint32_t threads, uint32_t shared) {
    return launchShape(threads, blocks, shared);
  }

  // One value per thread of the grid; returns the per-block results.
  std::vector<float> reduce(const char* kernel, const std::vector<float>& input, uint32_t threads) {
    const uint32_t n = uint32_t(input.size());
    const uint32_t blocks = (n + threads - 1) / threads;
    DeviceMemory memory;
    const uint64_t in = memory.upload(input);
    const uint64_t out = memory.allocate(blocks * sizeof(float));
    Status s = program.launch(kernel, shape(blocks, threads, threads * 4), {in, out, n}, memory);
    EXPECT_TRUE(s.ok()) << s.message;
    return memory.download<float>(out, blocks);
  }

  Program program{readSoftmaxPtx()};
};

TEST_F(SoftmaxKernels, FindMaxTakesEachBlocksLargestAndSkipsNaN) {
  std::vector<float> input(1000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = float((i * 37) % 1000) - 500.0f;
  input[5] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> maxima = reduce("_Z7findMaxPKfPfi", input, 256);
  ASSERT_EQ(maxima.size(), 4u);
  for (size_t b = 0; b < 4; ++b) {
    float expected = -INFINITY;
    for (size_t i = b * 256; i < std::min<size_t>(input.size(), (b + 1) * 256); ++i) {
      if (!std::isnan(input[i])) expected = std::max(expected, input[i]);
    }
    EXPECT_EQ(maxima[b], expected) << "block " << b;
  }
}

TEST_F(SoftmaxKernels, ComputeSumAddsInTreeOrder) {
  std::vector<float> input(300);
  for (size_t i = 0; i < input.size(); ++i) input[i] = 1.0f / float(i + 1);
  const std::vector<float> sums = reduce("_Z10computeSumPKfPfi", input, 128);
  ASSERT_EQ(sums.size(), 3u);
  for (size_t b = 0; b < 3; ++b) {
    std::vector<float> slots(128, 0.0f);
    for (size_t t = 0; t < 128; ++t) {
      size_t i = b * 128 + t;
      if (i < input.size()) slots[t] = input[i];
    }
    for (size_t s = 64; s > 0; s /= 2) {
      for (size_t t = 0; t < s; ++t) slots[t] = slots[t + s] + slots[t];
    }
    EXPECT_EQ(bitsOf(sums[b]), bitsOf(slots[0])) << "block " << b;
  }
}

TEST_F(SoftmaxKernels, ComputeExpIsWithinAnUlpAndExactWhereTheContractSaysSo) {
  std::vector<float> input;
  for (int i = -1100; i <= 100; ++i) input.push_back(float(i) * 0.1f);
  input.push_back(-INFINITY);
  input.push_back(std::numeric_limits<float>::quiet_NaN());
  const uint32_t n = uint32_t(input.size());
  const float maxValue = 10.0f;
  DeviceMemory memory;
  const uint64_t in = memory.upload(input);
  const uint64_t out = memory.allocate(n * sizeof(float));
  uint32_t maxBits = bitsOf(maxValue);
  Status s = program.launch("_Z10computeExpPKffPfi", shape((n + 255) / 256, 256, 0),
                            {in, maxBits, out, n}, memory);
  ASSERT_TRUE(s.ok()) << s.message;
  const std::vector<float> result = memory.download<float>(out, n);
  for (uint32_t i = 0; i + 2 < n; ++i) {
    const float d = input[i] - maxValue;
    const double exact = std::exp(double(d));
    const float got = result[i];
    if (d == 0.0f) {
      EXPECT_EQ(got, 1.0f);
      continue;
    }
    const double ulp = std::max(std::ldexp(1.0, -149),
                                double(std::nextafter(float(exact), INFINITY) - float(exact)));
    EXPECT_LE(std::fabs(double(got) - exact), 2 * ulp) << "d = " << d;
  }
  EXPECT_EQ(bitsOf(result[n - 2]), 0u);  // exp(-inf) = +0
  EXPECT_TRUE(std::isnan(result[n - 1]));
}

TEST_F(SoftmaxKernels, ComputeSoftmaxDividesCorrectlyRounded) {
  std::vector<float> data = {1.0f, 2.0f, 3.0f, 1e-40f, 7.0f};
  const float sum = 3.0f;
  DeviceMemory memory;
  const uint64_t p = memory.upload(data);
  Status s = program.launch("_Z14computeSoftmaxPffi", shape(1, 8, 0),
                            {p, bitsOf(sum), uint64_t(data.size())}, memory);
  ASSERT_TRUE(s.ok()) << s.message;
  const std::vector<float> result = memory.download<float>(p, data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(bitsOf(result[i]), bitsOf(data[i] / sum)) << i;
  }
}

}  // namespace
}  // namespace cpudev::exec::testing
