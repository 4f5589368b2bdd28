// Literals as written and their bits once they meet an operand's type.
#pragma once

#include <cstdint>
#include <string>

#include "ptx/decoded.h"

namespace cpudev::ptx {

struct Literal {
  enum class Kind : uint8_t { Integer, HexF32, HexF64, Decimal } kind = Kind::Integer;
  uint64_t bits = 0;    // Integer (already negated when written with '-'), HexF32, HexF64
  double value = 0;     // Decimal
  bool negative = false;  // a float literal written with '-'
};

// The literal as bits of `type` (zero-extended to 64 bits). Integers are truncated to the
// type's width; float literals are converted to the float type's width (round to
// nearest even). Fails, setting `why`, when PTX does not allow the literal for the
// type (an integer in a float operand, a float in an integer one).
bool literalBits(const Literal& literal, Type type, uint64_t& bits, std::string& why);

// The bits masked to `bytes` bytes.
inline uint64_t truncateBits(uint64_t bits, unsigned bytes) {
  return bytes >= 8 ? bits : bits & ((uint64_t{1} << (8 * bytes)) - 1);
}

}  // namespace cpudev::ptx
