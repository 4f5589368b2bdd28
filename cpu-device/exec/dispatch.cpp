// The dispatch table: opcode to handler, generated from the instruction table so that
// a row without a handler does not link.
#include "exec/handlers.h"

namespace cpudev::exec {
namespace {

constexpr Handler kHandlers[] = {
#define PTX_INSTRUCTION(Enum, name, Form) &exec##Enum,
#include "ptx/instructions.def"
#undef PTX_INSTRUCTION
};

}  // namespace

Handler handlerFor(ptx::Opcode op) { return kHandlers[static_cast<unsigned>(op)]; }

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
