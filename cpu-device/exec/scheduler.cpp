#include "exec/scheduler.h"

#include <algorithm>
#include <string>

#include "exec/lane_loops.h"
#include "exec/limits.h"

namespace cpudev::exec {
namespace {

// Narrows the current group to the lanes whose guard holds; false when none does.
inline bool applyGuard(Block& block, const ptx::Instruction& inst) {
  if (!inst.hasGuard) {
    block.mask = block.group;
    block.activeCount = block.groupCount;
    block.activeBegin = block.groupBegin;
    block.activeEnd = block.groupEnd;
    return true;
  }
  const uint8_t* g = block.predReg(inst.guard.slot);
  const uint8_t flip = inst.guardNegated ? 1 : 0;
  if (*block.uniformFlag(inst.guard)) {
    if ((uint8_t(g[0] != 0) ^ flip) == 0) return false;
    block.mask = block.group;
    block.activeCount = block.groupCount;
    block.activeBegin = block.groupBegin;
    block.activeEnd = block.groupEnd;
    return true;
  }
  uint8_t* out = block.guardBuffer.data();
  const uint32_t n = block.laneCount;
  const uint8_t* group = block.group;
  uint32_t count = 0, first = n, last = 0;
  LANE_LOOP
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t v = (group ? group[i] : uint8_t(1)) & (uint8_t(g[i] != 0) ^ flip);
    out[i] = v;
    count += v;
  }
  block.activeCount = count;
  if (count == n) {
    block.mask = nullptr;
    block.activeBegin = 0;
    block.activeEnd = n;
    return true;
  }
  if (count == 0) return false;
  for (uint32_t i = block.groupBegin, stop = block.groupEnd; i < stop; ++i) {
    const uint32_t in = 0u - uint32_t(out[i]);
    first = std::min(first, (i & in) | (n & ~in));
    last = std::max(last, (i + 1) & in);
  }
  block.mask = out;
  block.activeBegin = first;
  block.activeEnd = last;
  return true;
}

std::string threadName(const Block& block, uint32_t lane) {
  const Dim3 shape = block.launch->shape.block;
  return "(" + std::to_string(lane % shape.x) + "," + std::to_string((lane / shape.x) % shape.y) +
         "," + std::to_string(lane / (shape.x * shape.y)) + ")";
}

std::string barrierName(const Block& block, uint32_t pc) {
  const ptx::Kernel& kernel = *block.launch->kernel;
  std::string text = pc < kernel.sourceText.size() ? kernel.sourceText[pc] : std::string("bar.sync");
  const uint32_t line = pc < kernel.code.size() ? kernel.code[pc].line : 0;
  return "line " + std::to_string(line) + " (" + text + ")";
}

// No lane can run and some wait: release them if they wait at one barrier.
bool releaseBarrier(Block& block) {
  const uint32_t n = block.laneCount;
  uint32_t first = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (block.state[i] == LaneState::Waiting) {
      first = i;
      break;
    }
  }
  const uint32_t barrierPc = block.waitPcs[first];
  bool same = true;
  for (uint32_t i = first; i < n; ++i) {
    if (block.state[i] == LaneState::Waiting && block.waitPcs[i] != barrierPc) same = false;
  }
  if (!same) {
    // Name each barrier with the number of threads waiting there and the first of them.
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // pc, first lane
    std::vector<uint32_t> counts;
    for (uint32_t i = 0; i < n; ++i) {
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
              std::to_string(counts[k]) + " thread" + (counts[k] == 1 ? "" : "s") +
              " from thread " + threadName(block, seen[k].second);
    }
    if (block.exitedCount) what += "; " + std::to_string(block.exitedCount) + " exited";
    block.raise(ErrorCode::BarrierDeadlock, barrierPc, first, what);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (block.state[i] == LaneState::Waiting) {
      block.state[i] = LaneState::Runnable;
      block.runnable[i] = 1;
    }
  }
  block.runnableCount = block.waitingCount;
  block.waitingCount = 0;
  block.converged = true;
  block.pc = barrierPc + 1;
  return true;
}

// Every runnable lane at block.pc: runs until control flow changes the set of lanes.
void runConverged(Block& block, const Step* steps) {
  block.group = block.runnableCount == block.laneCount ? nullptr : block.runnable.data();
  block.groupCount = block.runnableCount;
  block.groupBegin = 0;
  block.groupEnd = block.laneCount;
  uint32_t pc = block.pc;
  for (;;) {
    const Step& step = steps[pc];
    ++block.clock;
    if (!applyGuard(block, *step.inst)) {
      ++pc;
      continue;
    }
    if (!step.control) {
      step.run(block, step);
      if (block.faulted) {
        block.pc = pc;
        return;
      }
      ++pc;
      continue;
    }
    block.pc = pc;
    step.run(block, step);
    if (block.faulted || !block.converged || block.runnableCount != block.groupCount) return;
    pc = block.pc;
  }
}

// Lanes at different pcs: runs the lanes at the smallest pc up to the next-smallest.
void runDivergent(Block& block, const Step* steps) {
  const uint32_t n = block.laneStride;
  uint32_t* __restrict pcs = block.pcs.data();
  uint32_t low = Block::kNoPc;
  for (uint32_t i = 0; i < n; ++i) low = std::min(low, pcs[i]);
  uint8_t* __restrict group = block.maskBuffer.data();
  uint32_t count = 0, next = Block::kNoPc, first = n, last = 0;
  LANE_LOOP
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t in = pcs[i] == low;
    group[i] = in;
    count += in;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t in = 0u - uint32_t(pcs[i] == low);  // all ones in the group
    next = std::min(next, pcs[i] | in);
    first = std::min(first, (i & in) | (n & ~in));
    last = std::max(last, (i + 1) & in);
  }
  if (count == block.runnableCount) {
    block.converged = true;
    block.pc = low;
    return;
  }
  block.group = group;
  block.groupCount = count;
  block.groupBegin = first;
  block.groupEnd = last;
  uint32_t pc = low;
  auto settle = [&](uint32_t at) {
    LANE_LOOP
    for (uint32_t i = first; i < last; ++i) pcs[i] = group[i] ? at : pcs[i];
  };
  while (pc < next) {
    const Step& step = steps[pc];
    ++block.clock;
    if (!applyGuard(block, *step.inst)) {
      ++pc;
      continue;
    }
    if (!step.control) {
      step.run(block, step);
      if (block.faulted) {
        settle(pc);
        return;
      }
      ++pc;
      continue;
    }
    settle(pc);
    block.pc = pc;
    step.run(block, step);
    return;
  }
  settle(pc);
}

}  // namespace

void runBlock(Block& block) {
  const Step* steps = block.launch->prepared->steps.data();
  for (;;) {
    if (block.runnableCount == 0) {
      if (block.waitingCount == 0) return;
      if (!releaseBarrier(block)) return;
      continue;
    }
    if (block.converged) {
      runConverged(block, steps);
    } else {
      runDivergent(block, steps);
    }
    if (block.faulted) return;
  }
}

}  // namespace cpudev::exec
