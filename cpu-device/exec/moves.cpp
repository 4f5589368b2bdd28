// mov (including packing and unpacking vectors of registers), selp, setp and cvta.
#include <cmath>
#include <type_traits>

#include "exec/address_windows.h"
#include "exec/arith.h"
#include "exec/float_bits.h"
#include "exec/handlers.h"
#include "exec/lane_loops.h"
#include "exec/type_switch.h"

namespace cpudev::exec {
namespace {

// Calls f(TypeTag<S>) with the storage type of the bank of operand `index`.
template <class F>
void withBankOf(const ptx::Operand& op, F&& f) {
  switch (op.reg.bank) {
    case ptx::Bank::Pred:
      f(TypeTag<uint8_t>{});
      return;
    case ptx::Bank::B32:
      f(TypeTag<uint32_t>{});
      return;
    case ptx::Bank::B64:
      f(TypeTag<uint64_t>{});
      return;
  }
}

// One register of a vector as 64-bit lanes: a uniform register reads as one value.
struct Element {
  Source<uint64_t> wide;
  const uint8_t* pred = nullptr;
  const uint32_t* narrow = nullptr;
  uint64_t at(uint32_t lane) const {
    if (narrow) return narrow[lane];
    if (pred) return pred[lane];
    return wide.lanes ? wide.lanes[lane] : wide.value;
  }
};

Element elementOf(Block& block, const ptx::Reg& reg) {
  Element e;
  switch (reg.bank) {
    case ptx::Bank::Pred: {
      Source<uint8_t> s = registerSource<uint8_t>(block, reg);
      if (s.lanes)
        e.pred = s.lanes;
      else
        e.wide.value = s.value;
      break;
    }
    case ptx::Bank::B32: {
      Source<uint32_t> s = registerSource<uint32_t>(block, reg);
      if (s.lanes)
        e.narrow = s.lanes;
      else
        e.wide.value = s.value;
      break;
    }
    case ptx::Bank::B64:
      e.wide = registerSource<uint64_t>(block, reg);
      break;
  }
  return e;
}

void setLane(Block& block, const ptx::Reg& reg, uint32_t lane, uint64_t value) {
  switch (reg.bank) {
    case ptx::Bank::Pred:
      block.predReg(reg.slot)[lane] = uint8_t(value != 0);
      return;
    case ptx::Bank::B32:
      block.b32Reg(reg.slot)[lane] = uint32_t(value);
      return;
    case ptx::Bank::B64:
      block.b64Reg(reg.slot)[lane] = value;
      return;
  }
}

void makePerLane(Block& block, const ptx::Reg& reg) {
  switch (reg.bank) {
    case ptx::Bank::Pred:
      writeLanes(block, registerDest<uint8_t>(block, reg));
      return;
    case ptx::Bank::B32:
      writeLanes(block, registerDest<uint32_t>(block, reg));
      return;
    case ptx::Bank::B64:
      writeLanes(block, registerDest<uint64_t>(block, reg));
      return;
  }
}

// mov.b64 %rd, {%r1, %r2} and the reverse: element 0 is the least significant.
void movVector(Block& block, const Step& step) {
  const ptx::Operand& d = step.inst->operands[0];
  const ptx::Operand& a = step.inst->operands[1];
  const bool pack = a.kind == ptx::OperandKind::Vector;
  const ptx::Operand& vec = pack ? a : d;
  const ptx::Operand& whole = pack ? d : a;
  if (vec.vecCount == 0 || whole.kind != ptx::OperandKind::Reg) {
    unsupportedForm(block, step, "this vector mov");
    return;
  }
  const unsigned bits = 8 * ptx::sizeOf(step.inst->type) / vec.vecCount;
  const uint64_t elementMask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  // Read everything before writing: a destination may also be a source.
  Element parts[4];
  Element source;
  if (pack) {
    for (unsigned e = 0; e < vec.vecCount; ++e) parts[e] = elementOf(block, vec.vec[e]);
  } else {
    source = elementOf(block, whole.reg);
  }
  uint64_t* staged = block.scratchSlot(Block::kScratchWarp);
  const uint32_t n = block.laneCount;
  if (pack) {
    for (uint32_t lane = 0; lane < n; ++lane) {
      uint64_t value = 0;
      for (unsigned e = 0; e < vec.vecCount; ++e) {
        value |= (parts[e].at(lane) & elementMask) << (e * bits);
      }
      staged[lane] = value;
    }
    makePerLane(block, whole.reg);
    for (uint32_t lane = 0; lane < n; ++lane) {
      if (block.laneActive(lane)) setLane(block, whole.reg, lane, staged[lane]);
    }
    return;
  }
  for (uint32_t lane = 0; lane < n; ++lane) staged[lane] = source.at(lane);
  for (unsigned e = 0; e < vec.vecCount; ++e) {
    makePerLane(block, vec.vec[e]);
    for (uint32_t lane = 0; lane < n; ++lane) {
      if (block.laneActive(lane)) {
        setLane(block, vec.vec[e], lane, (staged[lane] >> (e * bits)) & elementMask);
      }
    }
  }
}

}  // namespace

void execMov(Block& block, const Step& step) {
  const ptx::Operand& d = step.inst->operands[0];
  if (d.kind == ptx::OperandKind::Vector ||
      step.inst->operands[1].kind == ptx::OperandKind::Vector) {
    movVector(block, step);
    return;
  }
  if (d.kind != ptx::OperandKind::Reg) {
    unsupportedForm(block, step, "mov to this operand");
    return;
  }
  withBankOf(d, [&](auto tag) {
    using S = typename decltype(tag)::type;
    mapLanes(
        block, destination<S>(block, step, 0), [](S a) { return a; }, source<S>(block, step, 1));
  });
}

// selp d, a, b, c: a where predicate c holds, else b.
void execSelp(Block& block, const Step& step) {
  const ptx::Operand& d = step.inst->operands[0];
  if (d.kind != ptx::OperandKind::Reg) {
    unsupportedForm(block, step, "selp to this operand");
    return;
  }
  withBankOf(d, [&](auto tag) {
    using S = typename decltype(tag)::type;
    mapLanes(
        block, destination<S>(block, step, 0), [](S a, S b, uint8_t c) { return c ? a : b; },
        source<S>(block, step, 1), source<S>(block, step, 2), source<uint8_t>(block, step, 3));
  });
}

namespace {

template <class T>
bool compareValues(ptx::CmpOp op, T a, T b) {
  using ptx::CmpOp;
  if constexpr (std::is_floating_point_v<T>) {
    const bool unordered = std::isnan(a) || std::isnan(b);
    switch (op) {
      case CmpOp::Eq:
        return !unordered && a == b;
      case CmpOp::Ne:
        return !unordered && a != b;
      case CmpOp::Lt:
        return !unordered && a < b;
      case CmpOp::Le:
        return !unordered && a <= b;
      case CmpOp::Gt:
        return !unordered && a > b;
      case CmpOp::Ge:
        return !unordered && a >= b;
      case CmpOp::Equ:
        return unordered || a == b;
      case CmpOp::Neu:
        return unordered || a != b;
      case CmpOp::Ltu:
        return unordered || a < b;
      case CmpOp::Leu:
        return unordered || a <= b;
      case CmpOp::Gtu:
        return unordered || a > b;
      case CmpOp::Geu:
        return unordered || a >= b;
      case CmpOp::Num:
        return !unordered;
      case CmpOp::Nan:
        return unordered;
      default:
        return false;
    }
  } else {
    using U = std::make_unsigned_t<T>;
    switch (op) {
      case CmpOp::Eq:
        return a == b;
      case CmpOp::Ne:
        return a != b;
      case CmpOp::Lt:
        return a < b;
      case CmpOp::Le:
        return a <= b;
      case CmpOp::Gt:
        return a > b;
      case CmpOp::Ge:
        return a >= b;
      case CmpOp::Lo:
        return U(a) < U(b);
      case CmpOp::Ls:
        return U(a) <= U(b);
      case CmpOp::Hi:
        return U(a) > U(b);
      case CmpOp::Hs:
        return U(a) >= U(b);
      default:
        return false;
    }
  }
}

inline uint8_t combine(ptx::BoolOp op, bool t, uint8_t c) {
  switch (op) {
    case ptx::BoolOp::And:
      return t & c;
    case ptx::BoolOp::Or:
      return t | c;
    case ptx::BoolOp::Xor:
      return t ^ c;
    default:
      return t;
  }
}

// p and the optional q from the comparison's per-lane truth t and the optional c.
void setpCombine(Block& block, const Step& step, const uint8_t* t, unsigned cIndex, bool hasQ) {
  const ptx::BoolOp boolOp = step.inst->boolOp;
  Source<uint8_t> c{nullptr, 0};
  if (boolOp != ptx::BoolOp::None) c = source<uint8_t>(block, step, cIndex);
  Source<uint8_t> truth{t, 0};
  mapLanes(
      block, destination<uint8_t>(block, step, 0),
      [boolOp](uint8_t x, uint8_t z) { return combine(boolOp, x, z); }, truth, c);
  if (hasQ) {
    mapLanes(
        block, destination<uint8_t>(block, step, 1),
        [boolOp](uint8_t x, uint8_t z) { return combine(boolOp, !x, z); }, truth, c);
  }
}

// One comparison, fixed at compile time, over the lanes. The plain form writes p
// directly; with q or a combine the truth goes through a scratch array first.
template <ptx::CmpOp kOp, class T, bool kFtz>
void setpLanes(Block& block, const Step& step, unsigned first, bool hasQ) {
  using S = StorageOf<T>;
  auto compare = [](S x, S y) -> uint8_t {
    if constexpr (std::is_floating_point_v<T>) {
      using Bits = typename FloatBits<T>::Bits;
      return compareValues<T>(kOp, floatIn<T, kFtz>(Bits(x)), floatIn<T, kFtz>(Bits(y)));
    } else {
      return compareValues<T>(kOp, fromBits<T>(x), fromBits<T>(y));
    }
  };
  Source<S> a = source<S>(block, step, first), b = source<S>(block, step, first + 1);
  if (!hasQ && step.inst->boolOp == ptx::BoolOp::None) {
    mapLanes(block, destination<uint8_t>(block, step, 0), compare, a, b);
    return;
  }
  uint8_t* t = reinterpret_cast<uint8_t*>(block.scratchSlot(Block::kScratchTruth));
  const uint8_t* mask = block.mask;
  block.mask = nullptr;
  mapLanes(block, Dest<uint8_t>{t, nullptr}, compare, a, b);
  block.mask = mask;
  setpCombine(block, step, t, first + 2, hasQ);
}

template <class T, bool kFtz>
void setpTyped(Block& block, const Step& step, unsigned first, bool hasQ) {
  using ptx::CmpOp;
  // One instantiation per comparison, so its lane loop has the compare inlined. The
  // unordered comparisons exist for floats only, the unsigned ones for integers only.
  // clang-format off
#define CPU_DEVICE_SETP_CASE(op) \
  case CmpOp::op: setpLanes<CmpOp::op, T, kFtz>(block, step, first, hasQ); return;
  switch (step.inst->cmp) {
    CPU_DEVICE_SETP_CASE(Eq)
    CPU_DEVICE_SETP_CASE(Ne)
    CPU_DEVICE_SETP_CASE(Lt)
    CPU_DEVICE_SETP_CASE(Le)
    CPU_DEVICE_SETP_CASE(Gt)
    CPU_DEVICE_SETP_CASE(Ge)
    default: break;
  }
  if constexpr (std::is_floating_point_v<T>) {
    switch (step.inst->cmp) {
      CPU_DEVICE_SETP_CASE(Equ)
      CPU_DEVICE_SETP_CASE(Neu)
      CPU_DEVICE_SETP_CASE(Ltu)
      CPU_DEVICE_SETP_CASE(Leu)
      CPU_DEVICE_SETP_CASE(Gtu)
      CPU_DEVICE_SETP_CASE(Geu)
      CPU_DEVICE_SETP_CASE(Num)
      CPU_DEVICE_SETP_CASE(Nan)
      default: break;
    }
  } else {
    switch (step.inst->cmp) {
      CPU_DEVICE_SETP_CASE(Lo)
      CPU_DEVICE_SETP_CASE(Ls)
      CPU_DEVICE_SETP_CASE(Hi)
      CPU_DEVICE_SETP_CASE(Hs)
      default: break;
    }
  }
#undef CPU_DEVICE_SETP_CASE
  // clang-format on
  unsupportedForm(block, step, "this comparison for this type");
}

}  // namespace

// setp.cmp[.bool].type p[|q], a, b[, c]: p = (a cmp b) bool c, q = !(a cmp b) bool c.
void execSetp(Block& block, const Step& step) {
  const ptx::Instruction& inst = *step.inst;
  // Operands: p, q (kind None when absent), a, b, c (None without a combine).
  const bool hasQ = inst.operands[1].kind != ptx::OperandKind::None;
  const unsigned first = 2;
  if (ptx::isFloat(inst.type)) {
    bool known = withFloatType(inst.type, [&](auto tag) {
      using F = typename decltype(tag)::type;
      if (inst.ftz) {
        setpTyped<F, true>(block, step, first, hasQ);
      } else {
        setpTyped<F, false>(block, step, first, hasQ);
      }
    });
    if (!known) unsupportedForm(block, step, "setp of this type");
    return;
  }
  if (!withIntType(inst.type, [&](auto tag) {
        setpTyped<typename decltype(tag)::type, false>(block, step, first, hasQ);
      })) {
    unsupportedForm(block, step, "setp of this type");
  }
}

// cvta: between a state space's own addresses and generic ones (address_windows.h).
void execCvta(Block& block, const Step& step) {
  const ptx::Instruction& inst = *step.inst;
  uint64_t window = 0;
  if (inst.space == ptx::StateSpace::Shared) window = kSharedWindow;
  if (inst.space == ptx::StateSpace::Local) window = kLocalWindow;
  const uint64_t delta = inst.toGeneric ? window : uint64_t(0) - window;
  if (ptx::sizeOf(inst.type) == 8) {
    mapLanes(
        block, destination<uint64_t>(block, step, 0), [delta](uint64_t a) { return a + delta; },
        source<uint64_t>(block, step, 1));
  } else {
    // 32-bit generic addresses cannot hold the windows; only the identity is meaningful.
    mapLanes(
        block, destination<uint32_t>(block, step, 0),
        [delta](uint32_t a) { return uint32_t(a + delta); }, source<uint32_t>(block, step, 1));
  }
}

}  // namespace cpudev::exec
