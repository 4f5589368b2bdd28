// Runs one block's lanes to completion. While every runnable lane is at one pc (the
// converged path) each instruction runs once for all of them. A branch that splits
// them switches to per-lane pcs: the lanes at the smallest pc run until they reach the
// next-smallest one, where they merge; structured code thus reconverges at its join
// points and loops of different trip counts work. A lane at a barrier waits; when no
// lane can run, the waiting lanes are released if they all wait at one barrier
// instruction, and the block fails with BarrierDeadlock otherwise.
#pragma once

#include "exec/block.h"

namespace cpudev::exec {

void runBlock(Block& block);

}  // namespace cpudev::exec
