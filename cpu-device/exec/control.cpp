// bra, bar/barrier, ret/exit and trap. On the converged path (block.converged) they
// move block.pc, or split the lanes into per-lane pcs; on the divergent path they
// move the pcs of the lanes in block.group. Lanes of the group whose guard is false
// go on to the next instruction. A lane that stops running (exit, barrier) gets
// Block::kNoPc.
#include "exec/arith.h"
#include "exec/handlers.h"
#include "exec/limits.h"
#include "exec/lane_loops.h"
#include "exec/operands.h"

namespace cpudev::exec {
namespace {

// The lanes of the group that run the step go to `taken`, the others to the next pc.
// Only on the divergent path, or when the converged lanes split.
void splitGroup(Block& block, const uint8_t* __restrict group, uint32_t taken, uint32_t next) {
  uint32_t* __restrict pcs = block.pcs.data();
  const uint8_t* __restrict m = block.mask;
  const uint32_t n = block.laneStride;
  if (!m) {
    LANE_LOOP
    for (uint32_t i = 0; i < n; ++i) pcs[i] = group[i] ? taken : pcs[i];
    return;
  }
  LANE_LOOP
  for (uint32_t i = 0; i < n; ++i) pcs[i] = group[i] ? (m[i] ? taken : next) : pcs[i];
}

// After lanes stopped running: the rest of the group goes on.
void passOver(Block& block, const Step& step) {
  if (block.converged) {
    block.pc = step.pc + 1;
    return;
  }
  splitGroup(block, block.group, Block::kNoPc, step.pc + 1);
}

}  // namespace

void execBra(Block& block, const Step& step) {
  const uint32_t target = step.inst->operands[0].label;
  if (!block.converged) {
    splitGroup(block, block.group, target, step.pc + 1);
    return;
  }
  if (block.activeCount == block.groupCount) {
    block.pc = target;
    return;
  }
  // The converged lanes split: every lane gets its own pc from here.
  const uint8_t* __restrict runnable = block.runnable.data();
  uint32_t* __restrict pcs = block.pcs.data();
  const uint32_t n = block.laneStride;
  LANE_LOOP
  for (uint32_t i = 0; i < n; ++i) pcs[i] = runnable[i] ? 0 : Block::kNoPc;
  splitGroup(block, runnable, target, step.pc + 1);
  block.converged = false;
}

namespace {

// Marks the running lanes as `state`; they leave the runnable set.
void stopLanes(Block& block, LaneState state, uint32_t atPc) {
  for (uint32_t i = block.activeBegin, stop = block.activeEnd; i < stop; ++i) {
    if (block.runnable[i] && block.laneActive(i)) {
      block.state[i] = state;
      block.runnable[i] = 0;
      block.waitPcs[i] = atPc;
    }
  }
  block.runnableCount -= block.activeCount;
}

void exitLanes(Block& block, const Step& step) {
  if (block.activeCount == block.runnableCount && block.waitingCount == 0) {
    // The last running lanes leave: the block is done, no lane state matters any more.
    block.exitedCount += block.activeCount;
    block.runnableCount = 0;
    return;
  }
  stopLanes(block, LaneState::Exited, Block::kNoPc);
  block.exitedCount += block.activeCount;
  passOver(block, step);
}

// bar.sync a[, b] and barrier.sync: every non-exited thread of the block must arrive at
// this instruction. A thread count b below the block's size would make a partial
// barrier, which is not supported.
void arrive(Block& block, const Step& step) {
  const ptx::Instruction& inst = *step.inst;
  if (inst.operandCount >= 2 && inst.operands[1].kind != ptx::OperandKind::None) {
    Source<uint32_t> count = source<uint32_t>(block, step, 1);
    uint32_t threads = count.value;
    for (uint32_t i = 0; count.lanes && i < block.laneCount; ++i) {
      if (block.laneActive(i)) {
        threads = count.lanes[i];
        break;
      }
    }
    const uint32_t whole = (block.laneCount + kWarpSize - 1) / kWarpSize * kWarpSize;
    if (threads < whole) {
      unsupportedForm(block, step, "a barrier for fewer threads than the block has");
      return;
    }
  }
  if (block.converged && block.waitingCount == 0 &&
      block.activeCount + block.exitedCount == block.laneCount) {
    block.pc = step.pc + 1;  // everyone is here: the barrier opens at once
    return;
  }
  stopLanes(block, LaneState::Waiting, step.pc);
  block.waitingCount += block.activeCount;
  passOver(block, step);
}

}  // namespace

void execRet(Block& block, const Step& step) { exitLanes(block, step); }
void execExit(Block& block, const Step& step) { exitLanes(block, step); }
void execBar(Block& block, const Step& step) { arrive(block, step); }
void execBarrier(Block& block, const Step& step) { arrive(block, step); }

void execTrap(Block& block, const Step& step) {
  uint32_t lane = block.activeBegin;
  while (lane + 1 < block.laneCount && !block.laneActive(lane)) ++lane;
  block.raise(ErrorCode::Trap, step.pc, lane, "trap instruction executed");
}

}  // namespace cpudev::exec
