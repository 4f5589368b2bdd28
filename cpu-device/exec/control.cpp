// bra, bar/barrier, ret/exit and trap. On the converged path (block.converged) they
// move block.pc, or split the lanes into per-lane pcs; on the divergent path they
// move the pcs of the lanes in block.group. Lanes of the group whose guard is false
// go on to the next instruction.
#include "exec/arith.h"
#include "exec/handlers.h"
#include "exec/limits.h"
#include "exec/operands.h"

namespace cpudev::exec {
namespace {

// Gives each lane of the group that does not run the step the next pc.
void passOver(Block& block, const Step& step) {
  if (block.converged) {
    block.pc = step.pc + 1;
    return;
  }
  for (uint32_t i = 0; i < block.laneCount; ++i) {
    if (block.group[i] && !block.laneActive(i)) block.pcs[i] = step.pc + 1;
  }
}

}  // namespace

void execBra(Block& block, const Step& step) {
  const uint32_t target = step.inst->operands[0].label;
  const uint32_t next = step.pc + 1;
  if (block.converged) {
    if (block.activeCount == block.groupCount) {
      block.pc = target;
      return;
    }
    for (uint32_t i = 0; i < block.laneCount; ++i) {
      if (block.runnable[i]) block.pcs[i] = block.laneActive(i) ? target : next;
    }
    block.converged = false;
    return;
  }
  for (uint32_t i = 0; i < block.laneCount; ++i) {
    if (block.group[i]) block.pcs[i] = block.laneActive(i) ? target : next;
  }
}

namespace {

void exitLanes(Block& block, const Step& step) {
  for (uint32_t i = 0; i < block.laneCount; ++i) {
    if (block.runnable[i] && block.laneActive(i)) {
      block.state[i] = LaneState::Exited;
      block.runnable[i] = 0;
    }
  }
  block.runnableCount -= block.activeCount;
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
  for (uint32_t i = 0; i < block.laneCount; ++i) {
    if (block.runnable[i] && block.laneActive(i)) {
      block.state[i] = LaneState::Waiting;
      block.runnable[i] = 0;
      block.pcs[i] = step.pc;
    }
  }
  block.runnableCount -= block.activeCount;
  block.waitingCount += block.activeCount;
  passOver(block, step);
}

}  // namespace

void execRet(Block& block, const Step& step) { exitLanes(block, step); }
void execExit(Block& block, const Step& step) { exitLanes(block, step); }
void execBar(Block& block, const Step& step) { arrive(block, step); }
void execBarrier(Block& block, const Step& step) { arrive(block, step); }

void execTrap(Block& block, const Step& step) {
  uint32_t lane = 0;
  while (lane + 1 < block.laneCount && !block.laneActive(lane)) ++lane;
  block.raise(ErrorCode::Trap, step.pc, lane, "trap instruction executed");
}

}  // namespace cpudev::exec
