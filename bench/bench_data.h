// The data every implementation is timed on, and the check each result must pass
// before it is timed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// n pseudo-random floats, uniform on [-16, 16), from a fixed seed: the same vector on
// every run and machine. The range keeps every probability a normal float, so no
// implementation is slowed by subnormal arithmetic and relative errors are meaningful.
std::vector<float> makeInput(std::size_t n);

// The softmax of input in double precision, from the same float inputs.
std::vector<double> referenceSoftmax(const std::vector<float>& input);

struct Agreement {
  bool ok = true;
  double worstRelativeError = 0.0;  // over elements, |result - reference| / reference
  std::size_t worstIndex = 0;
  std::string detail;  // the first disagreeing element, when !ok
};

// Each element must be within relativeTolerance of the reference (plus a few
// subnormal steps of absolute slack for probabilities that small).
Agreement compareWithReference(const float* result, const std::vector<double>& reference,
                               double relativeTolerance);

}  // namespace bench
