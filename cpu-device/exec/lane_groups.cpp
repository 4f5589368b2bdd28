#include "exec/lane_groups.h"

#include <algorithm>
#include <string>

#include "exec/lane_loops.h"
#include "exec/lane_masks.h"

namespace cpudev::exec {
namespace {

using LaneGroup = Block::LaneGroup;

// The first and one-past-last member of a mask within [begin, end).
void rangeOf(const uint8_t* lanes, uint32_t begin, uint32_t end, uint32_t& first, uint32_t& last) {
  const MaskSummary s = summarize(lanes, begin, end);
  first = s.first;
  last = s.last;
}

void makeCurrent(Block& block, const LaneGroup& g) {
  block.pc = g.pc;
  block.groupCount = g.count;
  if (g.count == block.laneCount) {
    // Every lane of the block: the unmasked fast path.
    if (g.lanes) block.giveMask(g.lanes);
    block.groupLanes = nullptr;
    block.groupBegin = 0;
    block.groupEnd = block.laneCount;
  } else {
    block.groupLanes = g.lanes;
    block.groupBegin = g.begin;
    block.groupEnd = g.end;
  }
  block.group = block.groupLanes;
}

// The current group as a LaneGroup with a mask of its own.
LaneGroup currentGroup(Block& block) {
  LaneGroup g{block.pc, block.groupCount, block.groupBegin, block.groupEnd, block.groupLanes};
  if (!g.lanes) {
    g.lanes = block.takeMask();
    std::fill_n(g.lanes, block.laneCount, uint8_t(1));
  }
  return g;
}

void mergeInto(LaneGroup& into, const LaneGroup& from) {
  uint8_t* __restrict a = into.lanes;
  const uint8_t* __restrict b = from.lanes;
  LANE_LOOP
  for (uint32_t i = from.begin; i < from.end; ++i) a[i] |= b[i];
  into.count += from.count;
  into.begin = std::min(into.begin, from.begin);
  into.end = std::max(into.end, from.end);
}

void insertPending(Block& block, const LaneGroup& g) {
  auto it = std::lower_bound(block.pending.begin(), block.pending.end(), g.pc,
                             [](const LaneGroup& p, uint32_t pc) { return p.pc < pc; });
  if (it != block.pending.end() && it->pc == g.pc) {
    mergeInto(*it, g);
    block.giveMask(g.lanes);
    return;
  }
  block.pending.insert(it, g);
}

}  // namespace

void settleGroups(Block& block) {
  while (!block.pending.empty() && block.pending.front().pc <= block.pc) {
    LaneGroup front = block.pending.front();
    block.pending.erase(block.pending.begin());
    LaneGroup current = currentGroup(block);
    if (front.pc == block.pc) {
      mergeInto(current, front);
      block.giveMask(front.lanes);
      makeCurrent(block, current);
    } else {
      makeCurrent(block, front);
      insertPending(block, current);
    }
  }
}

void splitGroup(Block& block, uint32_t taken, uint32_t next) {
  if (taken == next) {
    block.pc = taken;
    settleGroups(block);
    return;
  }
  // The running lanes are block.guardLanes (a split always follows a partial guard):
  // that mask becomes the taken group as it is, and the group's old mask (or a spare)
  // the next guard mask.
  const uint8_t* __restrict running = block.mask;
  const uint8_t* __restrict members = block.group;
  LaneGroup others;
  others.pc = next;
  others.count = block.groupCount - block.activeCount;
  others.lanes = block.takeMask();
  {
    uint8_t* __restrict o = others.lanes;
    const uint32_t n = block.laneStride;
    if (members) {
      LANE_LOOP
      for (uint32_t i = 0; i < n; ++i) o[i] = members[i] & (running[i] ^ 1);
    } else {
      LANE_LOOP
      for (uint32_t i = 0; i < n; ++i) o[i] = running[i] ^ 1;
    }
    rangeOf(o, block.groupBegin, block.groupEnd, others.begin, others.end);
  }
  LaneGroup chosen;
  chosen.pc = taken;
  chosen.count = block.activeCount;
  chosen.begin = block.activeBegin;
  chosen.end = block.activeEnd;
  chosen.lanes = block.guardLanes;
  block.guardLanes = block.groupLanes ? block.groupLanes : block.takeMask();
  block.groupLanes = nullptr;
  makeCurrent(block, chosen);
  insertPending(block, others);
  settleGroups(block);
}

void dropRunning(Block& block, uint32_t next) {
  if (block.activeCount == block.groupCount) {
    if (block.groupLanes) block.giveMask(block.groupLanes);
    block.groupLanes = nullptr;
    block.group = nullptr;
    block.groupCount = 0;
    if (!block.pending.empty()) {
      LaneGroup front = block.pending.front();
      block.pending.erase(block.pending.begin());
      makeCurrent(block, front);
    }
    return;
  }
  LaneGroup rest = currentGroup(block);
  const uint8_t* __restrict running = block.mask;
  uint8_t* __restrict r = rest.lanes;
  LANE_LOOP
  for (uint32_t i = rest.begin; i < rest.end; ++i) r[i] &= running[i] ^ 1;
  rest.count -= block.activeCount;
  rangeOf(r, rest.begin, rest.end, rest.begin, rest.end);
  rest.pc = next;
  makeCurrent(block, rest);
  settleGroups(block);
}

namespace {

std::string threadName(const Block& block, uint32_t lane) {
  const Dim3 shape = block.launch->shape.block;
  const uint32_t t = block.threadOf(lane);
  return "(" + std::to_string(t % shape.x) + "," + std::to_string((t / shape.x) % shape.y) + "," +
         std::to_string(t / (shape.x * shape.y)) + ")";
}

std::string barrierName(const Block& block, uint32_t pc) {
  const ptx::Kernel& kernel = *block.launch->kernel;
  std::string text =
      pc < kernel.sourceText.size() ? kernel.sourceText[pc] : std::string("bar.sync");
  const uint32_t line = pc < kernel.code.size() ? kernel.code[pc].line : 0;
  return "line " + std::to_string(line) + " (" + text + ")";
}

// The threads of one block of the batch wait at different barriers.
void reportDeadlock(Block& block, uint32_t slot) {
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // barrier pc, first lane there
  std::vector<uint32_t> counts;
  uint32_t exited = 0;
  for (uint32_t i = slot * block.slotStride, e = i + block.threadsPerBlock; i < e; ++i) {
    if (block.state[i] == LaneState::Exited) ++exited;
    if (block.state[i] != LaneState::Waiting) continue;
    auto it = std::find_if(seen.begin(), seen.end(),
                           [&](const auto& s) { return s.first == block.waitPcs[i]; });
    if (it == seen.end()) {
      seen.emplace_back(block.waitPcs[i], i);
      counts.push_back(1);
    } else {
      ++counts[size_t(it - seen.begin())];
    }
  }
  std::string what = "barrier deadlock: the block's threads wait at different barriers:";
  for (size_t k = 0; k < seen.size(); ++k) {
    what += (k ? "; " : " ") + barrierName(block, seen[k].first) + ": " +
            std::to_string(counts[k]) + " thread" + (counts[k] == 1 ? "" : "s") + " from thread " +
            threadName(block, seen[k].second);
  }
  if (exited) what += "; " + std::to_string(exited) + " exited";
  block.raise(ErrorCode::BarrierDeadlock, seen.front().first, seen.front().second, what);
}

}  // namespace

bool releaseBarrier(Block& block) {
  // Per block of the batch: its waiting threads must all be at one barrier. Blocks may
  // wait at different barriers; each goes on after its own.
  std::vector<LaneGroup>& released = block.released;  // one per barrier, usually one
  released.clear();
  if (!block.barriersDiffer) {
    LaneGroup g;
    g.pc = block.waitingPc + 1;
    released.push_back(g);
  } else {
    for (uint32_t slot = 0; slot < block.batchBlocks; ++slot) {
      uint32_t at = Block::kNoPc;
      for (uint32_t i = slot * block.slotStride, e = i + block.threadsPerBlock; i < e; ++i) {
        if (block.state[i] != LaneState::Waiting) continue;
        if (at == Block::kNoPc) {
          at = block.waitPcs[i];
        } else if (block.waitPcs[i] != at) {
          reportDeadlock(block, slot);
          return false;
        }
      }
      if (at == Block::kNoPc) continue;
      auto it = std::find_if(released.begin(), released.end(),
                             [&](const LaneGroup& g) { return g.pc == at + 1; });
      if (it == released.end()) {
        LaneGroup g;
        g.pc = at + 1;
        released.push_back(g);
      }
    }
  }
  std::sort(released.begin(), released.end(),
            [](const LaneGroup& a, const LaneGroup& b) { return a.pc < b.pc; });
  for (LaneGroup& g : released) g.lanes = block.takeZeroedMask();
  const uint32_t n = block.laneCount;
  for (uint32_t i = 0; i < n; ++i) {
    if (block.state[i] != LaneState::Waiting) continue;
    block.state[i] = LaneState::Runnable;
    LaneGroup& g = released.size() == 1
                       ? released.front()
                       : *std::find_if(released.begin(), released.end(), [&](const LaneGroup& r) {
                           return r.pc == block.waitPcs[i] + 1;
                         });
    g.lanes[i] = 1;
    ++g.count;
  }
  for (LaneGroup& g : released) rangeOf(g.lanes, 0, n, g.begin, g.end);
  block.runnableCount = block.waitingCount;
  block.waitingCount = 0;
  block.barriersDiffer = false;
  makeCurrent(block, released.front());
  for (size_t k = 1; k < released.size(); ++k) insertPending(block, released[k]);
  return true;
}

}  // namespace cpudev::exec
