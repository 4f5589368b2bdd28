// Reproducible pseudo-random inputs of any size, without storing a table.
#pragma once

#include <cstdint>

namespace programtests {

// A deterministic value in [low, high) for index i, so inputs of any size are
// reproducible without storing a table.
inline float spreadValue(uint64_t i, float low, float high) {
  uint64_t z = i + 0x9E3779B97F4A7C15ull;  // splitmix64
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  double const unit = static_cast<double>(z >> 11) * 0x1p-53;
  return static_cast<float>(low + (static_cast<double>(high) - low) * unit);
}

}  // namespace programtests
