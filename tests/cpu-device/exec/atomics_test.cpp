// Atomics: global ones from many blocks on several host threads must not lose an
// update; shared ones within a block; the value returned is the old one; cas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "exec_fixture.h"

namespace cpudev::exec::testing {
namespace {

const char* kGlobalAtomics = R"(
.visible .entry atomics(.param .u64 counters, .param .u64 olds)
{
  .reg .b32 %r<12>;
  .reg .b64 %rd<8>;
  .reg .f32 %f<2>;
  .reg .f64 %fd<2>;
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ctaid.x;
  mov.u32 %r3, %ntid.x;
  mad.lo.s32 %r4, %r2, %r3, %r1;
  ld.param.u64 %rd1, [counters];
  atom.global.add.u32 %r5, [%rd1], 1;
  atom.global.add.f32 %f1, [%rd1+4], 0f3F000000;
  atom.global.max.s32 %r6, [%rd1+8], %r4;
  atom.global.inc.u32 %r7, [%rd1+12], 999;
  and.b32 %r8, %r1, 31;
  shl.b32 %r8, 1, %r8;
  red.global.or.b32 [%rd1+16], %r8;
  atom.global.min.u32 %r9, [%rd1+20], %r4;
  atom.global.add.u64 %rd2, [%rd1+24], 3;
  atom.global.add.f64 %fd1, [%rd1+32], 0d3FF0000000000000;
  atom.global.dec.u32 %r10, [%rd1+40], 6;
  ld.param.u64 %rd3, [olds];
  mul.wide.u32 %rd4, %r4, 4;
  add.s64 %rd5, %rd3, %rd4;
  st.global.u32 [%rd5], %r5;
  ret;
}
)";

TEST(Atomics, GlobalAtomicsFromManyBlocksLoseNothing) {
  Program program(ptxHeader() + kGlobalAtomics);
  ASSERT_TRUE(program.parseStatus().ok()) << program.parseStatus().message;
  DeviceMemory memory;
  std::vector<uint32_t> init(12, 0);
  init[5] = 0xffffffff;  // min starts high
  const uint64_t counters = memory.upload(init);
  const uint32_t blocks = 400, threads = 64, total = blocks * threads;
  const uint64_t olds = memory.allocate(total * 4);
  LaunchShape s;
  s.grid.x = blocks;
  s.block.x = threads;
  Status st = program.launch("atomics", s, {counters, olds}, memory);
  ASSERT_TRUE(st.ok()) << st.message;
  const std::vector<uint32_t> c = memory.download<uint32_t>(counters, 12);
  EXPECT_EQ(c[0], total);
  float halfSum;
  std::memcpy(&halfSum, &c[1], 4);
  EXPECT_EQ(halfSum, 0.5f * total);  // exact: every partial sum is a multiple of 0.5 < 2^24
  EXPECT_EQ(c[2], total - 1);
  EXPECT_EQ(c[3], total % 1000);  // inc wraps to 0 after 999
  EXPECT_EQ(c[4], 0xffffffffu);
  EXPECT_EQ(c[5], 0u);
  uint64_t wide;
  std::memcpy(&wide, &c[6], 8);
  EXPECT_EQ(wide, 3ull * total);
  double doubles;
  std::memcpy(&doubles, &c[8], 8);
  EXPECT_EQ(doubles, double(total));
  // dec from 0 with bound 6: 0 -> 6 -> 5 ... -> 0 -> 6: a cycle of 7.
  EXPECT_EQ(c[10], (7 - total % 7) % 7);
  // Each old value of the counter was handed out exactly once.
  std::vector<uint32_t> handed = memory.download<uint32_t>(olds, total);
  std::sort(handed.begin(), handed.end());
  for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(handed[i], i);
}

const char* kSharedAtomics = R"(
.visible .entry shared(.param .u64 out)
{
  .reg .b32 %r<8>;
  .reg .b64 %rd<4>;
  .reg .pred %p<2>;
  .shared .align 4 .b32 total;
  .shared .align 4 .b32 lock;
  mov.u32 %r1, %tid.x;
  setp.ne.u32 %p1, %r1, 0;
  @%p1 bra WAIT;
  st.shared.u32 [total], 0;
  st.shared.u32 [lock], 0;
WAIT:
  bar.sync 0;
  atom.shared.add.u32 %r2, [total], %r1;
  atom.shared.cas.b32 %r3, [lock], 0, 1;
  bar.sync 0;
  ld.shared.u32 %r4, [total];
  ld.param.u64 %rd1, [out];
  mul.wide.u32 %rd2, %r1, 8;
  add.s64 %rd3, %rd1, %rd2;
  st.global.v2.u32 [%rd3], {%r4, %r3};
  ret;
}
)";

TEST(Atomics, SharedAtomicsAndCasWithinABlock) {
  Program program(ptxHeader() + kSharedAtomics);
  ASSERT_TRUE(program.parseStatus().ok()) << program.parseStatus().message;
  DeviceMemory memory;
  const uint32_t threads = 200;
  const uint64_t out = memory.allocate(threads * 8);
  LaunchShape s;
  s.block.x = threads;
  s.grid.x = 3;
  Status st = program.launch("shared", s, {out}, memory);
  ASSERT_TRUE(st.ok()) << st.message;
  const std::vector<uint32_t> got = memory.download<uint32_t>(out, threads * 2);
  uint32_t winners = 0;
  for (uint32_t t = 0; t < threads; ++t) {
    EXPECT_EQ(got[2 * t], threads * (threads - 1) / 2) << t;
    // cas returns the old value: 0 for the one thread that took the lock, 1 for the rest
    winners += got[2 * t + 1] == 0;
    EXPECT_LE(got[2 * t + 1], 1u);
  }
  EXPECT_EQ(winners, 1u);
}

}  // namespace
}  // namespace cpudev::exec::testing
