// The type each operand slot of a decoded instruction has (see the table in
// decoded.h): what immediates are converted to and what a register must hold.
#pragma once

#include "ptx/decoded.h"

namespace cpudev::ptx {

// The slot count of each form.
unsigned slotCount(OperandForm form);

// The type of operand slot `slot` of `inst` (Type::None for address and label slots).
Type operandType(const Instruction& inst, unsigned slot);

// The type twice as wide as `type` (mul.wide's result): U16 -> U32, S32 -> S64, ...
Type widened(Type type);

}  // namespace cpudev::ptx
