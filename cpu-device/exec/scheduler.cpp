#include "exec/scheduler.h"

#include <algorithm>
#include <string>

#include "exec/limits.h"

namespace cpudev::exec {
namespace {

// Narrows the current group to the lanes whose guard holds; false when none does.
inline bool applyGuard(Block& block, const ptx::Instruction& inst) {
  if (!inst.hasGuard) {
    block.mask = block.group;
    block.activeCount = block.groupCount;
    return true;
  }
  const uint8_t* g = block.predReg(inst.guard.slot);
  uint8_t* out = block.guardBuffer.data();
  const uint8_t flip = inst.guardNegated ? 1 : 0;
  const uint32_t n = block.laneCount;
  uint32_t count = 0;
  if (!block.group) {
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t v = uint8_t(g[i] != 0) ^ flip;
      out[i] = v;
      count += v;
    }
  } else {
    const uint8_t* group = block.group;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t v = group[i] & (uint8_t(g[i] != 0) ^ flip);
      out[i] = v;
      count += v;
    }
  }
  block.activeCount = count;
  block.mask = count == n ? nullptr : out;
  return count != 0;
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
  const uint32_t barrierPc = block.pcs[first];
  bool same = true;
  for (uint32_t i = first; i < n; ++i) {
    if (block.state[i] == LaneState::Waiting && block.pcs[i] != barrierPc) same = false;
  }
  if (!same) {
    // Name each barrier with the number of threads waiting there and the first of them.
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // pc, first lane
    std::vector<uint32_t> counts;
    for (uint32_t i = 0; i < n; ++i) {
      if (block.state[i] != LaneState::Waiting) continue;
      auto it = std::find_if(seen.begin(), seen.end(),
                             [&](const auto& s) { return s.first == block.pcs[i]; });
      if (it == seen.end()) {
        seen.emplace_back(block.pcs[i], i);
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
  const uint32_t n = block.laneCount;
  const uint32_t* pcs = block.pcs.data();
  const uint8_t* runnable = block.runnable.data();
  uint32_t low = ~0u;
  for (uint32_t i = 0; i < n; ++i) low = std::min(low, runnable[i] ? pcs[i] : ~0u);
  uint8_t* group = block.maskBuffer.data();
  uint32_t count = 0, next = ~0u;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t in = runnable[i] & uint8_t(pcs[i] == low);
    group[i] = in;
    count += in;
    next = std::min(next, (runnable[i] && !in) ? pcs[i] : ~0u);
  }
  if (count == block.runnableCount) {
    block.converged = true;
    block.pc = low;
    return;
  }
  block.group = group;
  block.groupCount = count;
  uint32_t pc = low;
  auto settle = [&](uint32_t at) {
    for (uint32_t i = 0; i < n; ++i) {
      if (group[i]) block.pcs[i] = at;
    }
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
