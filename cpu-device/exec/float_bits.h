// Bit-level helpers for device floating point: the canonical NaN every arithmetic
// result carries (the device does not propagate NaN payloads or signs), flushing of
// subnormals to sign-preserving zero for .ftz, and saturation to [0, 1] for .sat.
#pragma once

#include <cstdint>
#include <cstring>

namespace cpudev::exec {

template <class F>
struct FloatBits;

template <>
struct FloatBits<float> {
  using Bits = uint32_t;
  static constexpr Bits kSign = 0x80000000u;
  static constexpr Bits kExponent = 0x7f800000u;
  static constexpr Bits kCanonicalNaN = 0x7fffffffu;
};

template <>
struct FloatBits<double> {
  using Bits = uint64_t;
  static constexpr Bits kSign = 0x8000000000000000ull;
  static constexpr Bits kExponent = 0x7ff0000000000000ull;
  static constexpr Bits kCanonicalNaN = 0x7fffffffffffffffull;
};

template <class F>
inline F asFloat(typename FloatBits<F>::Bits bits) {
  F f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <class F>
inline typename FloatBits<F>::Bits bitsOf(F f) {
  typename FloatBits<F>::Bits bits;
  std::memcpy(&bits, &f, sizeof f);
  return bits;
}

// A subnormal becomes a zero of the same sign.
template <class F>
inline typename FloatBits<F>::Bits flushBits(typename FloatBits<F>::Bits bits) {
  using T = FloatBits<F>;
  return (bits & T::kExponent) == 0 ? (bits & T::kSign) : bits;
}

template <class F>
inline typename FloatBits<F>::Bits canonicalBits(typename FloatBits<F>::Bits bits) {
  using T = FloatBits<F>;
  return (bits & ~T::kSign) > T::kExponent ? T::kCanonicalNaN : bits;
}

// Clamps to [0, 1]; NaN and -0 give +0.
template <class F>
inline F saturate(F x) {
  F low = x > F(0) ? x : F(0);
  return low < F(1) ? low : F(1);
}

// The source operand of an instruction, flushed when it has .ftz.
template <class F, bool Ftz>
inline F floatIn(typename FloatBits<F>::Bits bits) {
  return asFloat<F>(Ftz ? flushBits<F>(bits) : bits);
}

// The result of an arithmetic instruction: saturated for .sat, canonical NaN, flushed
// for .ftz.
template <class F, bool Ftz, bool Sat>
inline typename FloatBits<F>::Bits floatOut(F r) {
  if (Sat) r = saturate(r);
  auto bits = canonicalBits<F>(bitsOf(r));
  return Ftz ? flushBits<F>(bits) : bits;
}

}  // namespace cpudev::exec
