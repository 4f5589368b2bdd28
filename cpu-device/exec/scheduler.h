// Runs one block's lanes to completion. Lanes at one pc form a group and each
// instruction runs once for the whole group; while every lane is in it (the converged
// path) no mask is involved at all. A branch that splits a group makes two; the group
// at the smallest pc runs until it reaches the pc of the next one, where they merge, so
// structured code reconverges at its join points and loops of different trip counts
// work. A lane at a barrier waits; when no lane can run, the waiting lanes are released
// if they all wait at one barrier instruction, and the block fails with
// BarrierDeadlock otherwise.
#pragma once

#include "exec/block.h"

namespace cpudev::exec {

void runBlock(Block& block);

}  // namespace cpudev::exec
