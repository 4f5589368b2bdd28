#include "bench_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace bench {

namespace {

// splitmix64: tiny, fixed and portable, unlike the standard distributions whose
// output may differ between library versions.
uint64_t nextRandom(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr uint64_t kSeed = 20240601;
constexpr float kLow = -16.0f;
constexpr float kWidth = 32.0f;
// Ten subnormal steps: a result this close to zero has almost no precision left.
constexpr double kAbsoluteSlack = 10.0 * std::numeric_limits<float>::denorm_min();

}  // namespace

std::vector<float> makeInput(std::size_t n) {
  std::vector<float> input(n);
  uint64_t state = kSeed;
  for (float& x : input) {
    // 24 random bits give a float on [0, 1) exactly; scaling by a power of two and
    // shifting by -16 stays exact too.
    float const unit = static_cast<float>(nextRandom(state) >> 40) * 0x1p-24f;
    x = kLow + kWidth * unit;
  }
  return input;
}

std::vector<double> referenceSoftmax(const std::vector<float>& input) {
  std::vector<double> result(input.size());
  if (input.empty()) return result;
  double maxValue = -std::numeric_limits<double>::infinity();
  for (float x : input) maxValue = std::max(maxValue, static_cast<double>(x));
  double sum = 0.0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    result[i] = std::exp(static_cast<double>(input[i]) - maxValue);
    sum += result[i];
  }
  for (double& r : result) r /= sum;
  return result;
}

Agreement compareWithReference(const float* result, const std::vector<double>& reference,
                               double relativeTolerance) {
  Agreement agreement;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    double const expected = reference[i];
    double const got = result[i];
    double const error = std::fabs(got - expected);
    double const relative = expected != 0.0 ? error / expected : error;
    // NaN compares false everywhere: written so that a NaN result fails.
    bool const within = error <= relativeTolerance * expected + kAbsoluteSlack;
    // A NaN, once seen, stays the worst.
    if (!std::isnan(agreement.worstRelativeError) && !(relative <= agreement.worstRelativeError)) {
      agreement.worstRelativeError = relative;
      agreement.worstIndex = i;
    }
    if (!within && agreement.ok) {
      agreement.ok = false;
      char text[160];
      std::snprintf(text, sizeof text,
                    "element %zu is %.9g, the reference %.9g (relative error %.3g)", i, got,
                    expected, relative);
      agreement.detail = text;
    }
  }
  return agreement;
}

}  // namespace bench
