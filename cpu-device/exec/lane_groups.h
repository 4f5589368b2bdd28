// The block's lane groups (see Block): splitting the current group at a divergent
// branch, dropping lanes that exit or wait, and merging groups that reach one pc.
// The current group is always strictly below every pending one after settleGroups,
// so running it first is the smallest-pc rule, and groups merge at join points.
#pragma once

#include "exec/block.h"

namespace cpudev::exec {

// Restores the order after the current group's pc changed: a pending group at the same
// pc merges into it; one below it becomes current.
void settleGroups(Block& block);

// The current group's running lanes (block.mask) go on at `taken`, the others at `next`.
void splitGroup(Block& block, uint32_t taken, uint32_t next);

// The running lanes have left (exited or wait at a barrier): the group's other lanes
// go on at `next`; an emptied group gives way to the first pending one.
void dropRunning(Block& block, uint32_t next);

// With no group left to run: the lanes waiting at the barrier become the current group
// after it. False (and the block faulted with BarrierDeadlock) when they wait at
// different barrier instructions.
bool releaseBarrier(Block& block);

}  // namespace cpudev::exec
