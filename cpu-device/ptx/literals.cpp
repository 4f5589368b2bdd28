#include "ptx/literals.h"

#include <cstring>

namespace cpudev::ptx {

namespace {

uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
uint64_t doubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
float bitsToFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
double bitsToDouble(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A float literal at 32 or 64 bits. Hex literals of the requested width keep their
// exact pattern (NaN payloads included); others are converted.
uint64_t floatLiteralBits(const Literal& literal, unsigned bytes) {
  uint64_t bits = 0;
  if (bytes == 4) {
    if (literal.kind == Literal::Kind::HexF32) {
      bits = literal.bits;
    } else {
      double value = literal.kind == Literal::Kind::HexF64 ? bitsToDouble(literal.bits) : literal.value;
      bits = floatBits(static_cast<float>(value));
    }
    if (literal.negative) bits ^= 0x80000000u;
  } else {
    if (literal.kind == Literal::Kind::HexF64) {
      bits = literal.bits;
    } else {
      double value = literal.kind == Literal::Kind::HexF32
                         ? static_cast<double>(bitsToFloat(static_cast<uint32_t>(literal.bits)))
                         : literal.value;
      bits = doubleBits(value);
    }
    if (literal.negative) bits ^= 0x8000000000000000ull;
  }
  return bits;
}

}  // namespace

bool literalBits(const Literal& literal, Type type, uint64_t& bits, std::string& why) {
  bool isInteger = literal.kind == Literal::Kind::Integer;
  unsigned bytes = sizeOf(type);
  if (type == Type::Pred) {
    if (!isInteger) {
      why = "a float literal as a predicate";
      return false;
    }
    bits = literal.bits != 0;
    return true;
  }
  if (type == Type::F32 || type == Type::F64) {
    if (isInteger) {
      why = "an integer literal in a ." + std::string(nameOf(type)) + " operand";
      return false;
    }
    bits = floatLiteralBits(literal, bytes);
    return true;
  }
  if (isInteger) {
    bits = truncateBits(literal.bits, bytes);
    return true;
  }
  // Untyped bits of float width take a float literal as that float's pattern.
  if (type == Type::B32 || type == Type::B64) {
    bits = floatLiteralBits(literal, bytes);
    return true;
  }
  why = "a float literal in a ." + std::string(nameOf(type)) + " operand";
  return false;
}

}  // namespace cpudev::ptx
