// setp (ordered and unordered forms, num/nan, signed and unsigned integer orders, the
// optional combine with c and the second result q), selp and testp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exec_fixture.h"

namespace cpudev::exec::testing {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The truth of `setp.<cmp>.f32 p, a, b` over pairs including NaN and signed zeros.
struct FloatCompare {
  const char* cmp;
  bool (*truth)(float, float);
};

bool unordered(float a, float b) { return std::isnan(a) || std::isnan(b); }

const FloatCompare kFloatCompares[] = {
    {"eq", [](float a, float b) { return !unordered(a, b) && a == b; }},
    {"ne", [](float a, float b) { return !unordered(a, b) && a != b; }},
    {"lt", [](float a, float b) { return !unordered(a, b) && a < b; }},
    {"le", [](float a, float b) { return !unordered(a, b) && a <= b; }},
    {"gt", [](float a, float b) { return !unordered(a, b) && a > b; }},
    {"ge", [](float a, float b) { return !unordered(a, b) && a >= b; }},
    {"equ", [](float a, float b) { return unordered(a, b) || a == b; }},
    {"neu", [](float a, float b) { return unordered(a, b) || a != b; }},
    {"ltu", [](float a, float b) { return unordered(a, b) || a < b; }},
    {"leu", [](float a, float b) { return unordered(a, b) || a <= b; }},
    {"gtu", [](float a, float b) { return unordered(a, b) || a > b; }},
    {"geu", [](float a, float b) { return unordered(a, b) || a >= b; }},
    {"num", [](float a, float b) { return !unordered(a, b); }},
    {"nan", [](float a, float b) { return unordered(a, b); }},
};

TEST(Compare, FloatSetpOrderedAndUnordered) {
  const std::vector<float> values = {kNaN, -1.0f, 0.0f, -0.0f, 2.0f, INFINITY};
  std::vector<uint64_t> a, b;
  for (float x : values) {
    for (float y : values) {
      a.push_back(bitsOf(x));
      b.push_back(bitsOf(y));
    }
  }
  for (const FloatCompare& c : kFloatCompares) {
    const std::string body =
        std::string("setp.") + c.cmp + ".f32 %p1, %a, %b;\nselp.u32 %d, 1, 0, %p1;";
    const std::vector<uint64_t> got = runLanes("f32", "u32", body, a, b);
    ASSERT_EQ(got.size(), a.size()) << c.cmp;
    for (size_t i = 0; i < a.size(); ++i) {
      const float x = floatOf(uint32_t(a[i])), y = floatOf(uint32_t(b[i]));
      EXPECT_EQ(got[i], c.truth(x, y) ? 1u : 0u) << c.cmp << " " << x << " " << y;
    }
  }
}

struct IntCompare {
  const char* inst;
  uint64_t a, b;
  bool want;
};

const IntCompare kIntCompares[] = {
    {"setp.lt.s32 %p1, %a, %b;", 0xffffffff, 1, true},  // -1 < 1
    {"setp.lt.u32 %p1, %a, %b;", 0xffffffff, 1, false},
    {"setp.lo.s32 %p1, %a, %b;", 0xffffffff, 1, false},  // lo is unsigned
    {"setp.hi.s32 %p1, %a, %b;", 0xffffffff, 1, true},
    {"setp.ls.u32 %p1, %a, %b;", 5, 5, true},
    {"setp.hs.u32 %p1, %a, %b;", 4, 5, false},
    {"setp.ge.s32 %p1, %a, %b;", 0x80000000, 0x7fffffff, false},
    {"setp.ne.s32 %p1, %a, %b;", 3, 3, false},
    {"setp.eq.s32 %p1, %a, %b;", 3, 3, true},
};

TEST(Compare, IntegerSetpSignedAndUnsigned) {
  for (const IntCompare& c : kIntCompares) {
    const std::string body = std::string(c.inst) + "\nselp.u32 %d, 1, 0, %p1;";
    const std::vector<uint64_t> got = runLanes("u32", "u32", body, {c.a}, {c.b});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want ? 1u : 0u) << c.inst << " a=" << c.a << " b=" << c.b;
  }
  const std::vector<uint64_t> wide =
      runLanes("s64", "u32", "setp.lt.s64 %p1, %a, %b;\nselp.u32 %d, 1, 0, %p1;", {~0ull}, {0});
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0], 1u);
}

TEST(Compare, CombineWithCAndTheSecondResult) {
  // p = (a < b) op c, q = !(a < b) op c, for every truth of (a < b) and c: lanes
  // 0..3 take (a<b, c) = (0,0) (0,1) (1,0) (1,1); %d packs p as bit 0 and q as bit 1.
  const std::vector<uint64_t> a = {2, 2, 1, 1}, b = {1, 1, 2, 2}, c = {0, 1, 0, 1};
  struct Combine {
    const char* op;
    unsigned want[4];
  };
  const Combine combines[] = {
      {"and", {0b00, 0b10, 0b00, 0b01}},
      {"or", {0b10, 0b11, 0b01, 0b11}},
      {"xor", {0b10, 0b01, 0b01, 0b10}},
  };
  for (const Combine& k : combines) {
    const std::string body = std::string("setp.ne.u32 %p3, %c, 0;\n") + "setp.lt." + k.op +
                             ".u32 %p1|%p2, %a, %b, %p3;\n"
                             "selp.u32 %r1, 1, 0, %p1;\nselp.u32 %r2, 2, 0, %p2;\n"
                             "or.b32 %d, %r1, %r2;";
    const std::vector<uint64_t> got = runLanes("u32", "u32", body, a, b, c);
    ASSERT_EQ(got.size(), 4u) << k.op;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], k.want[i]) << k.op << " lane " << i;
  }
  // A negated c.
  const std::vector<uint64_t> negated = runLanes(
      "u32", "u32",
      "setp.ne.u32 %p3, %c, 0;\nsetp.lt.and.u32 %p1, %a, %b, !%p3;\nselp.u32 %d, 1, 0, %p1;", a, b,
      c);
  ASSERT_EQ(negated.size(), 4u);
  EXPECT_EQ(negated, (std::vector<uint64_t>{0, 0, 1, 0}));
}

TEST(Compare, SetpFtzFlushesSubnormalSources) {
  const std::vector<uint64_t> got =
      runLanes("f32", "u32",
               "setp.eq.ftz.f32 %p1, %a, %b;\nsetp.eq.f32 %p2, %a, %b;\n"
               "selp.u32 %r1, 1, 0, %p1;\nselp.u32 %r2, 2, 0, %p2;\nor.b32 %d, %r1, %r2;",
               {0x000116c2}, {0x80000000});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], 1u);  // equal to -0 only when flushed
}

TEST(Compare, SelpPicksPerLane) {
  const std::vector<uint64_t> got = runLanes(
      "u64", "u64", "setp.gt.u64 %p1, %a, %b;\nselp.b64 %d, %a, %b, %p1;", {5, 1, 7}, {3, 9, 7});
  EXPECT_EQ(got, (std::vector<uint64_t>{5, 9, 7}));
}

TEST(Compare, TestpClassifiesFloats) {
  const std::vector<uint64_t> values = {0x7fc00000, 0x7f800000, 0xff800000, 0x00000000,
                                        0x000116c2, 0x3f800000, 0x80800000};
  struct Test {
    const char* op;
    std::vector<uint64_t> want;
  };
  const Test tests[] = {
      {"finite", {0, 0, 0, 1, 1, 1, 1}}, {"infinite", {0, 1, 1, 0, 0, 0, 0}},
      {"number", {0, 1, 1, 1, 1, 1, 1}}, {"notanumber", {1, 0, 0, 0, 0, 0, 0}},
      {"normal", {0, 0, 0, 0, 0, 1, 1}}, {"subnormal", {0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Test& t : tests) {
    const std::string body =
        std::string("testp.") + t.op + ".f32 %p1, %a;\nselp.u32 %d, 1, 0, %p1;";
    EXPECT_EQ(runLanes("f32", "u32", body, values), t.want) << t.op;
  }
}

}  // namespace
}  // namespace cpudev::exec::testing
