// Comparing single-precision results bit for bit, and measuring them in ulps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

namespace programtests {

inline uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The same float: identical bits, or both NaN (the device may pick any NaN payload).
inline bool sameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

// The spacing of floats at a positive value: 2^(e - 23) for a normal value in
// [2^e, 2^(e+1)), 2^-149 for a subnormal one.
inline long double floatUlpAt(long double value) {
  int exponent = 0;
  std::frexp(value, &exponent);  // value = f * 2^exponent, f in [0.5, 1)
  return std::ldexp(1.0L, std::max(exponent - 1, -126) - 23);
}

// A float written out with its bits, for failure messages.
inline std::string showFloat(float value) {
  std::ostringstream text;
  text << std::setprecision(9) << value << " (0x" << std::hex << std::setw(8)
       << std::setfill('0') << bitsOf(value) << ")";
  return text.str();
}

}  // namespace programtests
