// The small lookups over decoded.h's enums.
#include "ptx/decoded.h"

namespace cpudev::ptx {

namespace {
constexpr OpcodeInfo kOpcodeInfo[] = {
#define PTX_INSTRUCTION(Enum, name, Form) {name, OperandForm::Form},
#include "ptx/instructions.def"
#undef PTX_INSTRUCTION
};
}  // namespace

const OpcodeInfo& opcodeInfo(Opcode op) { return kOpcodeInfo[static_cast<unsigned>(op)]; }

unsigned sizeOf(Type type) {
  switch (type) {
    case Type::None: return 0;
    case Type::Pred: case Type::B8: case Type::U8: case Type::S8: return 1;
    case Type::B16: case Type::U16: case Type::S16: case Type::F16: case Type::BF16: return 2;
    case Type::B32: case Type::U32: case Type::S32: case Type::F32: case Type::F16x2: return 4;
    case Type::B64: case Type::U64: case Type::S64: case Type::F64: return 8;
  }
  return 0;
}

bool isFloat(Type type) {
  return type == Type::F16 || type == Type::F16x2 || type == Type::BF16 || type == Type::F32 ||
         type == Type::F64;
}

bool isSigned(Type type) {
  return type == Type::S8 || type == Type::S16 || type == Type::S32 || type == Type::S64;
}

const char* nameOf(Type type) {
  switch (type) {
    case Type::None: return "none";
    case Type::Pred: return "pred";
    case Type::B8: return "b8";
    case Type::B16: return "b16";
    case Type::B32: return "b32";
    case Type::B64: return "b64";
    case Type::U8: return "u8";
    case Type::U16: return "u16";
    case Type::U32: return "u32";
    case Type::U64: return "u64";
    case Type::S8: return "s8";
    case Type::S16: return "s16";
    case Type::S32: return "s32";
    case Type::S64: return "s64";
    case Type::F16: return "f16";
    case Type::F16x2: return "f16x2";
    case Type::BF16: return "bf16";
    case Type::F32: return "f32";
    case Type::F64: return "f64";
  }
  return "?";
}

const char* nameOf(StateSpace space) {
  switch (space) {
    case StateSpace::Generic: return "generic";
    case StateSpace::Reg: return "reg";
    case StateSpace::Param: return "param";
    case StateSpace::Global: return "global";
    case StateSpace::Shared: return "shared";
    case StateSpace::Local: return "local";
    case StateSpace::Const: return "const";
  }
  return "?";
}

const char* nameOf(Callee callee) {
  switch (callee) {
    case Callee::Vprintf: return "vprintf";
    case Callee::AssertFail: return "__assertfail";
    case Callee::Function: return "a device function";
    case Callee::None: break;
  }
  return "?";
}

Bank bankOf(Type registerType) {
  if (registerType == Type::Pred) return Bank::Pred;
  return sizeOf(registerType) == 8 ? Bank::B64 : Bank::B32;
}

const Kernel* Module::findKernel(std::string_view kernelName) const {
  for (const Kernel& kernel : kernels) {
    if (kernel.name == kernelName) return &kernel;
  }
  return nullptr;
}

}  // namespace cpudev::ptx
