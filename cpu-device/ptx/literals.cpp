#include "ptx/literals.h"

#include <cstring>

namespace cpudev::ptx {

namespace {

template <typename To, typename From>
To bitCast(From value) {
  static_assert(sizeof(To) == sizeof(From));
  To result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

// A float literal at 32 or 64 bits. Hex literals of the requested width keep their
// exact pattern (NaN payloads included); others are converted.
uint64_t floatLiteralBits(const Literal& literal, unsigned bytes) {
  uint64_t bits = 0;
  if (bytes == 4) {
    if (literal.kind == Literal::Kind::HexF32) {
      bits = literal.bits;
    } else {
      double value = literal.kind == Literal::Kind::HexF64 ? bitCast<double>(literal.bits) : literal.value;
      bits = bitCast<uint32_t>(static_cast<float>(value));
    }
    if (literal.negative) bits ^= 0x80000000u;
  } else {
    if (literal.kind == Literal::Kind::HexF64) {
      bits = literal.bits;
    } else {
      double value = literal.kind == Literal::Kind::HexF32
                         ? static_cast<double>(bitCast<float>(static_cast<uint32_t>(literal.bits)))
                         : literal.value;
      bits = bitCast<uint64_t>(value);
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
