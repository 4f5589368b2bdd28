// Mask summaries against a lane-by-lane count, over ranges that start and end inside,
// at and across the 32-lane runs the summary reads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "exec/lane_masks.h"

namespace {

using cpudev::exec::MaskSummary;
using cpudev::exec::summarize;

MaskSummary countLaneByLane(const std::vector<uint8_t>& mask, uint32_t begin, uint32_t end) {
  MaskSummary s;
  s.first = end;
  s.last = begin;
  for (uint32_t i = begin; i < end; ++i) {
    if (!mask[i]) continue;
    ++s.count;
    if (s.first == end) s.first = i;
    s.last = i + 1;
  }
  return s;
}

void expectSameSummary(const std::vector<uint8_t>& mask, const char* what) {
  const uint32_t lanes = uint32_t(mask.size());
  for (uint32_t begin = 0; begin <= lanes; begin += 8) {
    for (uint32_t end = begin; end <= lanes; end += 8) {
      const MaskSummary want = countLaneByLane(mask, begin, end);
      const MaskSummary got = summarize(mask.data(), begin, end);
      ASSERT_EQ(got.count, want.count) << what << " [" << begin << ", " << end << ")";
      ASSERT_EQ(got.first, want.first) << what << " [" << begin << ", " << end << ")";
      ASSERT_EQ(got.last, want.last) << what << " [" << begin << ", " << end << ")";
    }
  }
}

TEST(LaneMasks, SummaryMatchesALaneByLaneCount) {
  constexpr uint32_t kLanes = 160;  // five warps
  std::vector<uint8_t> mask(kLanes, 0);
  expectSameSummary(mask, "none set");
  mask.assign(kLanes, 1);
  expectSameSummary(mask, "all set");
  mask.assign(kLanes, 0);
  mask[0] = mask[31] = mask[32] = mask[kLanes - 1] = 1;
  expectSameSummary(mask, "warp edges");
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    for (uint8_t& lane : mask) lane = uint8_t(random() % 3 == 0);
    expectSameSummary(mask, "random");
  }
}

}  // namespace
