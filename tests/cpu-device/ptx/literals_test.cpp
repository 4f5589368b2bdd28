// Literal bits in an operand type, against IEEE-754 patterns worked out by hand.
#include <gtest/gtest.h>

#include "ptx/literals.h"

namespace cpudev::ptx {
namespace {

Literal integer(uint64_t bits) { return Literal{Literal::Kind::Integer, bits, 0, false}; }
Literal hex32(uint32_t bits, bool negative = false) { return Literal{Literal::Kind::HexF32, bits, 0, negative}; }
Literal hex64(uint64_t bits) { return Literal{Literal::Kind::HexF64, bits, 0, false}; }
Literal decimal(double value) { return Literal{Literal::Kind::Decimal, 0, value, false}; }

struct BitsCase {
  const char* label;
  Literal literal;
  Type type;
  uint64_t bits;
};

class LiteralBitsTest : public testing::TestWithParam<BitsCase> {};

TEST_P(LiteralBitsTest, ConvertsToTheOperandType) {
  const BitsCase& c = GetParam();
  uint64_t bits = 0;
  std::string why;
  ASSERT_TRUE(literalBits(c.literal, c.type, bits, why)) << why;
  EXPECT_EQ(bits, c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, LiteralBitsTest,
    testing::Values(
        BitsCase{"minusOneU32", integer(~0ull), Type::U32, 0xFFFFFFFFu},
        BitsCase{"minusOneS16", integer(~0ull), Type::S16, 0xFFFF},
        BitsCase{"truncatedU8", integer(0x1234), Type::U8, 0x34},
        BitsCase{"fullS64", integer(0x8000000000000000ull), Type::S64, 0x8000000000000000ull},
        BitsCase{"predicate", integer(7), Type::Pred, 1},
        BitsCase{"hex32InF32", hex32(0x7FC00001), Type::F32, 0x7FC00001u},
        BitsCase{"negatedHex32", hex32(0x00000000, true), Type::F32, 0x80000000u},
        BitsCase{"hex32InF64", hex32(0xC0490FDB), Type::F64, 0xC00921FB60000000ull},
        BitsCase{"hex64InF32RoundsToNearest", hex64(0x3FF0000010000000ull), Type::F32, 0x3F800000u},
        BitsCase{"hex64InF32RoundsUp", hex64(0x3FF0000030000000ull), Type::F32, 0x3F800002u},
        BitsCase{"decimalInF32", decimal(0.1), Type::F32, 0x3DCCCCCDu},
        BitsCase{"decimalInF64", decimal(0.1), Type::F64, 0x3FB999999999999Aull},
        BitsCase{"hex32InB32", hex32(0x3F800000), Type::B32, 0x3F800000u},
        BitsCase{"hex64InB64", hex64(0x400921FB54442D18ull), Type::B64, 0x400921FB54442D18ull}),
    [](const testing::TestParamInfo<BitsCase>& info) { return info.param.label; });

TEST(LiteralBitsTest, RefusesMismatchedKinds) {
  const std::pair<Literal, Type> refused[] = {
      {integer(1), Type::F32}, {integer(1), Type::F64}, {hex32(0x3F800000), Type::U32},
      {decimal(1.0), Type::S64}, {hex32(0), Type::B16}, {decimal(1.0), Type::Pred}};
  for (const auto& [literal, type] : refused) {
    uint64_t bits = 0;
    std::string why;
    EXPECT_FALSE(literalBits(literal, type, bits, why)) << nameOf(type);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace cpudev::ptx
