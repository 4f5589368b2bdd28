#include "plain_softmax.h"

#include <cmath>
#include <limits>

namespace bench {

void plainSoftmax(const float* input, float* output, std::size_t n) {
  float maxValue = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    maxValue = input[i] > maxValue ? input[i] : maxValue;
  }
  // A double accumulator: summing millions of floats into a float loses digits,
  // and a plain program would not do that.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    output[i] = std::exp(input[i] - maxValue);
    sum += output[i];
  }
  float const total = static_cast<float>(sum);
  for (std::size_t i = 0; i < n; ++i) {
    output[i] = output[i] / total;
  }
}

}  // namespace bench
