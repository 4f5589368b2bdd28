// The program's four kernels on their own, launched the way its pipeline launches
// them: blocks of 256 threads, 1024 bytes of dynamic shared memory for the two
// reductions, none for the element-wise kernels. Device arrays are exactly as long
// as the data, so an access past n is a fault that the next copy reports.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "device_array.h"
#include "float_compare.h"
#include "program_unit.h"
#include "spread_value.h"

namespace programtests {
namespace {

using programunit::Kernel;

constexpr int kBlock = 256;
constexpr size_t kReductionShared = 1024;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <typename... Args>
void launch(Kernel kernel, int numBlocks, size_t sharedBytes, Args... args) {
  void* argv[] = {&args...};
  ASSERT_EQ(programunit::launchAsPipeline(kernel, numBlocks, argv, sharedBytes), cudaSuccess);
}

TEST(KernelLaunch, UsesThePipelinesBlockAndSharedSizes) {
  EXPECT_EQ(programunit::kThreadsPerBlock, kBlock);
  EXPECT_EQ(programunit::kReductionSharedBytes, kReductionShared);
}

// ---- reductions ------------------------------------------------------------------

// What a block of 256 slots holds: element b*256 + t where in range, else the identity.
std::vector<float> blockSlots(const std::vector<float>& input, int n, int block, float identity) {
  std::vector<float> slots(kBlock, identity);
  for (int t = 0; t < kBlock; ++t) {
    long const i = static_cast<long>(block) * kBlock + t;
    if (i < n) slots[static_cast<size_t>(t)] = input[static_cast<size_t>(i)];
  }
  return slots;
}

// max.f32 over the slots: NaN gives way to any number, NaN only when all are NaN,
// +0 above -0. Order does not matter for this maximum.
float hostBlockMax(const std::vector<float>& slots) {
  std::optional<float> best;
  for (float v : slots) {
    if (std::isnan(v)) continue;
    if (!best || v > *best || (v == 0 && *best == 0 && std::signbit(*best) && !std::signbit(v))) {
      best = v;
    }
  }
  return best ? *best : kNaN;
}

// The block sum as the tree fixes its association: stride 128, 64, ..., 1, slot t
// becoming slot[t + s] + slot[t] in single precision; so the expected bits are exact.
float hostBlockTreeSum(std::vector<float> slots) {
  for (int s = kBlock / 2; s != 0; s /= 2) {
    for (int t = 0; t < s; ++t) slots[t] = slots[t + s] + slots[t];
  }
  return slots[0];
}

struct BlockValue {
  int block;
  std::optional<float> max;  // worked out by hand; nullopt: not stated
  std::optional<float> sum;
};

struct ReductionCase {
  const char* name;
  int n;          // elements, and the device input's length
  int numBlocks;  // the grid, possibly more blocks than n needs
  std::function<float(int)> element;
  std::vector<BlockValue> reasoned;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReductionCase& c, std::ostream* os) { *os << c.name; }

ReductionCase const kReductions[] = {
    {"PartialLastBlock", 1000, 4,
     [](int i) { return i == 999 ? 100.0f : spreadValue(static_cast<uint64_t>(i), -50, 50); },
     {{3, 100.0f, std::nullopt}}},
    {"BlocksBeyondNGiveTheIdentity", 300, 5, [](int i) { return static_cast<float>(i); },
     {{1, 299.0f, std::nullopt}, {2, -kInf, 0.0f}, {3, -kInf, 0.0f}, {4, -kInf, 0.0f}}},
    {"FullBlockOfNaN", 512, 2, [](int i) { return i < 256 ? kNaN : 1.0f; },
     {{0, kNaN, kNaN}, {1, 1.0f, 256.0f}}},
    // The identity -inf of the 212 threads beyond n wins over NaN.
    {"PartialBlockAllNaN", 300, 2, [](int i) { return i < 256 ? 2.0f : kNaN; },
     {{0, 2.0f, 512.0f}, {1, -kInf, kNaN}}},
    {"OneNaNAmongNumbers", 256, 1, [](int i) { return i == 17 ? kNaN : static_cast<float>(i); },
     {{0, 255.0f, kNaN}}},
    {"SmallIntegersSumExactly", 256, 1, [](int i) { return static_cast<float>(i); },
     {{0, 255.0f, 32640.0f}}},
    {"InfinitiesOfBothSigns", 256, 1,
     [](int i) { return i == 3 ? kInf : i == 200 ? -kInf : static_cast<float>(i); },
     {{0, kInf, kNaN}}},
    // -0 + -0 is -0; the identity +0 of a thread beyond n turns the sum into +0.
    {"FullBlockOfNegativeZeros", 256, 1, [](int) { return -0.0f; }, {{0, -0.0f, -0.0f}}},
    {"PartialBlockOfNegativeZeros", 255, 1, [](int) { return -0.0f; }, {{0, -0.0f, 0.0f}}},
    {"SingleElement", 1, 1, [](int) { return 42.5f; }, {{0, 42.5f, 42.5f}}},
};

class Reduction : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(Reduction, GivesEachBlocksMaximumAndTreeSum) {
  ReductionCase const& c = GetParam();
  std::vector<float> input(static_cast<size_t>(c.n));
  for (int i = 0; i < c.n; ++i) input[static_cast<size_t>(i)] = c.element(i);
  DeviceArray const deviceInput(input);
  DeviceArray const deviceMax(static_cast<size_t>(c.numBlocks));
  DeviceArray const deviceSum(static_cast<size_t>(c.numBlocks));

  launch(Kernel::FindMax, c.numBlocks, kReductionShared, static_cast<float const*>(deviceInput.data()),
         deviceMax.data(), c.n);
  launch(Kernel::ComputeSum, c.numBlocks, kReductionShared,
         static_cast<float const*>(deviceInput.data()), deviceSum.data(), c.n);
  std::vector<float> const blockMax = deviceMax.download();
  std::vector<float> const blockSum = deviceSum.download();

  for (int b = 0; b < c.numBlocks; ++b) {
    float const wantMax = hostBlockMax(blockSlots(input, c.n, b, -kInf));
    float const wantSum = hostBlockTreeSum(blockSlots(input, c.n, b, 0.0f));
    EXPECT_TRUE(sameFloat(blockMax[b], wantMax))
        << "block " << b << " max " << showFloat(blockMax[b]) << ", expected " << showFloat(wantMax);
    EXPECT_TRUE(sameFloat(blockSum[b], wantSum))
        << "block " << b << " sum " << showFloat(blockSum[b]) << ", expected " << showFloat(wantSum);
  }
  for (BlockValue const& v : c.reasoned) {
    if (v.max) {
      EXPECT_TRUE(sameFloat(blockMax[v.block], *v.max))
          << "block " << v.block << " max " << showFloat(blockMax[v.block]);
    }
    if (v.sum) {
      EXPECT_TRUE(sameFloat(blockSum[v.block], *v.sum))
          << "block " << v.block << " sum " << showFloat(blockSum[v.block]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reduction, ::testing::ValuesIn(kReductions),
                         [](const ::testing::TestParamInfo<ReductionCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- element-wise kernels --------------------------------------------------------

std::vector<float> runComputeExp(const std::vector<float>& input, float maxValue, int numBlocks) {
  int const n = static_cast<int>(input.size());
  DeviceArray const deviceInput(input);
  DeviceArray const deviceOutput(input.size());
  launch(Kernel::ComputeExp, numBlocks, 0, static_cast<float const*>(deviceInput.data()), maxValue,
         deviceOutput.data(), n);
  return deviceOutput.download();
}

// The program's own input: exp(i - 1023) is +0 below e^-103.97 (half the smallest
// subnormal, 2^-150), subnormal up to e^-87.34 (2^-126), normal above; at 1023 it is
// exp(0) = 1 exactly. expf is within 2 ulp of the exact value; a subnormal result is
// rounded once from an accurate 2^r times 2^-126, so 2 subnormal ulps hold there too.
TEST(ComputeExp, OfTheProgramsInputIsZeroThenSubnormalThenNormalAndAccurate) {
  std::vector<float> input(1024);
  for (int i = 0; i < 1024; ++i) input[static_cast<size_t>(i)] = static_cast<float>(i);
  std::vector<float> const output = runComputeExp(input, 1023.0f, 4);
  for (int i = 0; i < 1024; ++i) {
    float const got = output[static_cast<size_t>(i)];
    if (i <= 919) {
      EXPECT_EQ(bitsOf(got), 0u) << "element " << i << ": " << showFloat(got);
      continue;
    }
    int const wantClass = i <= 935 ? FP_SUBNORMAL : FP_NORMAL;
    EXPECT_EQ(std::fpclassify(got), wantClass) << "element " << i << ": " << showFloat(got);
    long double const exact = std::exp(static_cast<long double>(i) - 1023);
    EXPECT_LE(std::fabs(got - exact), 2 * floatUlpAt(exact))
        << "element " << i << ": " << showFloat(got) << ", exact " << static_cast<double>(exact);
  }
  EXPECT_EQ(output[1023], 1.0f);
}

struct ExpCase {
  const char* name;
  float input;
  float maxValue;
  float expected;  // worked out: exp(input - maxValue) in IEEE arithmetic
};

void PrintTo(const ExpCase& c, std::ostream* os) { *os << c.name; }

ExpCase const kExpCases[] = {
    {"MaximumItself", 5.0f, 5.0f, 1.0f},
    {"HugeMaximumItself", 3e38f, 3e38f, 1.0f},
    {"NegativeHugeMaximumItself", -3e38f, -3e38f, 1.0f},
    {"SubnormalMaximumItself", 1e-40f, 1e-40f, 1.0f},
    {"NegativeZeroDifference", -0.0f, 0.0f, 1.0f},           // -0 - 0 = -0, exp(-0) = 1
    {"MinusInfinityElement", -kInf, 3.0f, 0.0f},             // exp(-inf) = +0
    {"InfiniteMaximum", 2.0f, kInf, 0.0f},                   // 2 - inf = -inf
    {"InfinityMinusInfinity", kInf, kInf, kNaN},             // inf - inf = NaN
    {"MinusInfinityMaximum", -kInf, -kInf, kNaN},            // -inf - -inf = NaN
    {"NaNElement", kNaN, 0.0f, kNaN},
    {"NaNElementMinusInfinityMaximum", kNaN, -kInf, kNaN},
    {"FarBelowTheMaximum", -1e30f, 1e30f, 0.0f},             // exp(-2e30) underflows to +0
    {"JustAboveTheZeroThreshold", -103.0f, 0.0f, 0x1p-149f},  // 1.88e-45 rounds to 2^-149
};

class ComputeExpSpecial : public ::testing::TestWithParam<ExpCase> {};

TEST_P(ComputeExpSpecial, GivesTheIeeeResult) {
  ExpCase const& c = GetParam();
  float const got = runComputeExp({c.input}, c.maxValue, 1)[0];
  EXPECT_TRUE(sameFloat(got, c.expected)) << showFloat(got) << ", expected " << showFloat(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComputeExpSpecial, ::testing::ValuesIn(kExpCases),
                         [](const ::testing::TestParamInfo<ExpCase>& info) {
                           return std::string(info.param.name);
                         });

// div.rn.f32 is IEEE division, correctly rounded, and so is the host's: the expected
// bits are the host's quotients. 300 elements on a grid of 4 blocks: the threads
// beyond n, a partial block and a whole one of them, must touch nothing.
TEST(ComputeSoftmax, DividesInPlaceCorrectlyRounded) {
  std::vector<float> const specials{1.0f,      3.0f,         0x1p-149f, 3 * 0x1p-149f, 0x1p-126f,
                                    1e-38f,    3.4e38f,      0.0f,      -0.0f,         kInf,
                                    kNaN,      0.632120559f, 1e-45f,    7.0f,          1e30f};
  std::vector<float> data(300);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = i < specials.size() ? specials[i] : spreadValue(i, 0.0f, 2.0f);
  }
  for (float const sum : {1.58197665f, 3.0f, 0.1f, 1000.0f}) {
    DeviceArray const deviceData(data);
    launch(Kernel::ComputeSoftmax, 4, 0, deviceData.data(), sum, static_cast<int>(data.size()));
    std::vector<float> const got = deviceData.download();
    for (size_t i = 0; i < data.size(); ++i) {
      float const want = data[i] / sum;
      EXPECT_TRUE(sameFloat(got[i], want)) << showFloat(data[i]) << " / " << showFloat(sum)
                                           << ": " << showFloat(got[i]) << ", expected "
                                           << showFloat(want);
    }
  }
}

}  // namespace
}  // namespace programtests
