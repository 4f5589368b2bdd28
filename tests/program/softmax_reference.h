// The exact softmax of single-precision inputs, computed on the host in long double,
// with how far the device pipeline may lie from it.
//
// Error bound. With u = 2^-24 (single precision's unit roundoff, round to nearest),
// m the largest input, e_i = exp(x_i - m) and S = sum of e_i, all exact:
//   - the device rounds d_i = x_i - m once: d_i (1 + delta), |delta| <= u, which moves
//     exp(d_i) by a factor exp(+-u |x_i - m|): relative u |x_i - m| (zero whenever the
//     difference is exact, as for integer inputs);
//   - expf lies within 2 ulp of exp; an ulp of a normal float y is at most 2u |y|, so
//     4u relative. Together a_i = u |x_i - m| + 4u on each exponential;
//   - the block sum is a tree of log2(256) = 8 levels and the host then adds the
//     numBlocks block sums one after another: each exponential goes through at most
//     8 + numBlocks roundings. No term is negative, so the sum's relative error is at
//     most A + (8 + numBlocks) u, with A = sum(e_j a_j) / S the terms' own error
//     weighted by their share (an element with a huge |x_j - m| has e_j = 0 and
//     carries no weight);
//   - the division rounds once: u.
// So p_i = e_i / S is off by at most (a_i + A + (9 + numBlocks) u) p_i. Those are first
// order terms; for numBlocks <= 2^17 the whole relative bound stays below 0.01, so
// the neglected higher-order terms are below 1% of it: factor 1.01.
// Subnormal results: a subnormal exponential is off by up to 2 ulp = 2 * 2^-149 in
// absolute terms, not relative; S >= 1 (the maximum's exponential is exactly 1 and
// no term is negative) so the division passes at most that on, and adds its own
// rounding of at most 2^-150 where the quotient is subnormal. An absolute slack of
// 4 * 2^-149 covers both.
#pragma once

#include <cstddef>

namespace programtests {

constexpr long double kUnitRoundoff = 0x1p-24L;
constexpr long double kSubnormalSlack = 4 * 0x1p-149L;

// The elements of a softmax over finite or -inf inputs (at least one finite): NaN
// and +inf have no exact softmax to compare with, their results are reasoned
// out by the tests instead. `input` must outlive the reference.
class SoftmaxReference {
 public:
  SoftmaxReference(const float* input, size_t n, int numBlocks);

  struct Element {
    long double exact;
    long double allowedError;  // |device - exact| may be up to this
  };
  Element at(size_t i) const;

  long double maximum() const { return maximum_; }
  long double sum() const { return sum_; }

 private:
  long double termError(size_t i) const;

  const float* input_;
  long double maximum_ = 0;
  long double sum_ = 0;
  long double weightedTermError_ = 0;  // A above
  long double foldError_ = 0;          // (9 + numBlocks) u
};

}  // namespace programtests
