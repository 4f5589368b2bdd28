// One handler per row of ptx/instructions.def: exec<Enum>(block, step) runs the step's
// instruction for the block's current lanes (block.mask). Control-flow handlers also
// move the lanes' program counters; every other handler leaves that to the scheduler.
#pragma once

#include "exec/prepared.h"

namespace cpudev::exec {

#define PTX_INSTRUCTION(Enum, name, Form) void exec##Enum(Block& block, const Step& step);
#include "ptx/instructions.def"
#undef PTX_INSTRUCTION

// The handler for an instruction: its opcode's, or for the opcodes shared by integer
// and floating-point types the one for its type, chosen once at preparation.
Handler handlerFor(const ptx::Instruction& inst);
bool isControl(ptx::Opcode op);

}  // namespace cpudev::exec
