#include "softmax_reference.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace programtests {

SoftmaxReference::SoftmaxReference(const float* input, size_t n, int numBlocks)
    : input_(input) {
  maximum_ = -std::numeric_limits<long double>::infinity();
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(input[i]) || input[i] == std::numeric_limits<float>::infinity()) {
      throw std::invalid_argument("the exact softmax needs finite or -inf inputs");
    }
    if (input[i] > maximum_) maximum_ = input[i];
  }
  if (!std::isfinite(maximum_)) throw std::invalid_argument("no finite input");
  long double weighted = 0;
  for (size_t i = 0; i < n; ++i) {
    long double const e = std::exp(static_cast<long double>(input[i]) - maximum_);
    sum_ += e;
    if (e != 0) weighted += e * termError(i);
  }
  weightedTermError_ = weighted / sum_;
  foldError_ = (9 + static_cast<long double>(numBlocks)) * kUnitRoundoff;
}

long double SoftmaxReference::termError(size_t i) const {
  return kUnitRoundoff * std::fabs(static_cast<long double>(input_[i]) - maximum_) +
         4 * kUnitRoundoff;
}

SoftmaxReference::Element SoftmaxReference::at(size_t i) const {
  long double const exact = std::exp(static_cast<long double>(input_[i]) - maximum_) / sum_;
  long double relative = 0;
  if (exact != 0) relative = 1.01L * (termError(i) + weightedTermError_ + foldError_);
  return {exact, relative * exact + kSubnormalSlack};
}

}  // namespace programtests
