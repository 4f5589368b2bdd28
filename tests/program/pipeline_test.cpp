// softmax() itself, the program's host pipeline with its four kernels, called on the
// CPU device with inputs the program never gives it.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "float_compare.h"
#include "program_unit.h"
#include "softmax_reference.h"
#include "spread_value.h"

namespace programtests {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kLargeCount = (1 << 24) + 1;  // 65537 blocks, the last with one element

int blocksFor(int n) { return (n + 255) / 256; }

struct PipelineCase {
  const char* name;
  int n;
  std::function<float(int)> element;
  // The exact result worked out by reasoning, where there is one; otherwise the
  // element is held to the exact softmax within the pipeline's error bound.
  std::function<std::optional<float>(int)> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

std::optional<float> fromReference(int) { return std::nullopt; }
std::optional<float> allNaN(int) { return kNaN; }
float spread40(int i) { return spreadValue(static_cast<uint64_t>(i), -40.0f, 40.0f); }

// Expected values for special inputs, by following the pipeline:
//   - a NaN element: the maximum passes over it, but its exponential is NaN, so its
//     block sum, the folded sum and every quotient are NaN;
//   - all NaN: the full block's maximum is NaN, the partial block's is -inf (its
//     identity wins over NaN), the host fold gives -inf; NaN - -inf is NaN: all NaN;
//   - a +inf element: the maximum is +inf, inf - inf is NaN for that element (and
//     x - inf = -inf, exp = 0 for the others): the sum and all quotients are NaN;
//   - all -inf: the maximum is -inf and -inf - -inf is NaN: all NaN;
//   - some -inf among finite values: exp(-inf) = +0, so those print exactly 0;
//   - all equal: every exponential is exp(0) = 1 exactly, the block sums and the fold
//     are small integers, exact, so each element is 1/n correctly rounded;
//   - elements 1e27 apart: every exponential but the maximum's underflows to +0, the
//     sum is exactly 1: the maximum gives 1 and all others +0. Without subtracting the
//     maximum first expf would overflow to inf and give NaN.
PipelineCase const kCases[] = {
    {"One", 1, [](int) { return 3.5f; }, [](int) { return 1.0f; }},
    {"OneHuge", 1, [](int) { return 3e38f; }, [](int) { return 1.0f; }},
    {"OneNegativeHuge", 1, [](int) { return -3e38f; }, [](int) { return 1.0f; }},
    {"OneSubnormal", 1, [](int) { return 1e-40f; }, [](int) { return 1.0f; }},
    {"Size255", 255, spread40, fromReference},
    {"Size256", 256, spread40, fromReference},
    {"Size257", 257, spread40, fromReference},
    {"Size1000", 1000, spread40, fromReference},
    {"Size1024", 1024, spread40, fromReference},
    {"Size2Pow24Plus1", kLargeCount, spread40, fromReference},
    {"NearOverflowWithoutTheMaximum", 1000, [](int i) { return 80.0f + 0.02f * i; },
     fromReference},
    {"HugeSpread", 1000, [](int i) { return (i - 600) * 1e27f; },
     [](int i) { return i == 999 ? 1.0f : 0.0f; }},
    {"AllEqual", 1000, [](int) { return 7.25f; }, [](int) { return 1.0f / 1000.0f; }},
    {"AllEqualHugeNegative", 1000, [](int) { return -3e38f; },
     [](int) { return 1.0f / 1000.0f; }},
    {"SomeMinusInfinity", 1000, [](int i) { return i % 3 == 0 ? -kInf : spread40(i); },
     [](int i) { return i % 3 == 0 ? std::optional<float>(0.0f) : std::nullopt; }},
    {"NaNAmongNumbers", 1000, [](int i) { return i == 500 ? kNaN : spread40(i); }, allNaN},
    {"AllNaN", 300, [](int) { return kNaN; }, allNaN},
    {"PlusInfinity", 1000, [](int i) { return i == 7 ? kInf : spread40(i); }, allNaN},
    {"AllMinusInfinity", 257, [](int) { return -kInf; }, allNaN},
    {"BothInfinities", 256, [](int i) { return i == 0 ? kInf : i == 1 ? -kInf : 1.0f; }, allNaN},
};

class Pipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(Pipeline, MatchesTheExpectedSoftmax) {
  PipelineCase const& c = GetParam();
  auto const count = static_cast<size_t>(c.n);
  std::vector<float> input(count);
  for (int i = 0; i < c.n; ++i) input[static_cast<size_t>(i)] = c.element(i);
  std::vector<float> output(count, -1.0f);

  ASSERT_EQ(softmax(input.data(), output.data(), c.n), cudaSuccess);

  std::optional<SoftmaxReference> reference;
  int mismatches = 0;
  for (size_t i = 0; i < count; ++i) {
    std::optional<float> const expected = c.expected(static_cast<int>(i));
    SoftmaxReference::Element bound{0, 0};
    bool good = false;
    if (expected) {
      good = sameFloat(output[i], *expected);
    } else {
      if (!reference) reference.emplace(input.data(), count, blocksFor(c.n));
      bound = reference->at(i);
      good = std::fabs(output[i] - bound.exact) <= bound.allowedError;
    }
    if (!good && mismatches++ < 5) {
      std::string const wanted =
          expected ? showFloat(*expected)
                   : std::to_string(static_cast<double>(bound.exact)) + " within " +
                         std::to_string(static_cast<double>(bound.allowedError));
      ADD_FAILURE() << "element " << i << " of " << c.n << " (input " << showFloat(input[i])
                    << "): got " << showFloat(output[i]) << ", expected " << wanted;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pipeline, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PipelineCount, ZeroIsSuccessWithoutTouchingTheOutput) {
  std::vector<float> const input{1.0f, 2.0f};
  std::vector<float> output{-7.0f, -7.0f};
  EXPECT_EQ(softmax(input.data(), output.data(), 0), cudaSuccess);
  EXPECT_EQ(output, (std::vector<float>{-7.0f, -7.0f}));
  EXPECT_EQ(softmax(nullptr, nullptr, 0), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a runtime call was made for n = 0";
}

// Refused before any device work: with null arrays any allocation, copy or launch
// would fail and leave its mark in the runtime's last error and on stderr.
TEST(PipelineCount, OutsideTheSupportedRangeIsRefusedBeforeAnyDeviceWork) {
  int const refused[] = {-1, INT_MIN, INT_MAX - 254, INT_MAX};  // INT_MAX - 255 is the last
  for (int n : refused) {
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ::testing::internal::CaptureStderr();
    cudaError_t const status = softmax(nullptr, nullptr, n);
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, cudaErrorInvalidValue) << "n = " << n;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "n = " << n << ": a runtime call failed";
    for (const char* call : {"cudaMalloc", "cudaMemcpy", "cudaLaunchKernel", "cudaFree"}) {
      EXPECT_EQ(err.find(call), std::string::npos) << "n = " << n << ": " << err;
    }
  }
}

}  // namespace
}  // namespace programtests
