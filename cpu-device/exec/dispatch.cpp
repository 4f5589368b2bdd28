// The dispatch table: opcode to handler, generated from the instruction table so that
// a row without a handler does not link.
#include "exec/arith.h"
#include "exec/handlers.h"

namespace cpudev::exec {
namespace {

constexpr Handler kHandlers[] = {
#define PTX_INSTRUCTION(Enum, name, Form) &exec##Enum,
#include "ptx/instructions.def"
#undef PTX_INSTRUCTION
};

}  // namespace

Handler handlerFor(const ptx::Instruction& inst) {
  const bool floating = ptx::isFloat(inst.type);
  switch (inst.op) {
    case ptx::Opcode::Add:
      return floating ? &floatAdd : inst.carryOut ? &intAddCarry : &intAdd;
    case ptx::Opcode::Sub:
      return floating ? &floatSub : inst.carryOut ? &intSubCarry : &intSub;
    case ptx::Opcode::Mul:
      return floating ? &floatMul : &intMul;
    case ptx::Opcode::Mad:
      return floating ? &floatFma : inst.carryOut ? &intMadCarry : &intMad;
    case ptx::Opcode::Min:
      return floating ? &floatMin : &intMin;
    case ptx::Opcode::Max:
      return floating ? &floatMax : &intMax;
    default:
      return kHandlers[static_cast<unsigned>(inst.op)];
  }
}

bool isControl(ptx::Opcode op) {
  switch (op) {
    case ptx::Opcode::Bra:
    case ptx::Opcode::Bar:
    case ptx::Opcode::Barrier:
    case ptx::Opcode::Ret:
    case ptx::Opcode::Exit:
    case ptx::Opcode::Trap:
      return true;
    default:
      return false;
  }
}

}  // namespace cpudev::exec
