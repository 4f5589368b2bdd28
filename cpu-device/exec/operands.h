// Reading and writing an instruction's operands as per-lane arrays. A source is either
// a per-lane array (a register or a per-lane special register) or one value for every
// lane (an immediate, a symbol, a block-uniform special register); a destination is a
// per-lane array. Storage is the bank's width: uint8_t predicates, uint32_t for every
// type of 32 bits or fewer, uint64_t for 64-bit types.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "exec/block.h"

namespace cpudev::exec {

template <class S>
struct Source {
  const S* lanes = nullptr;  // null: `value` for every lane
  S value = 0;
};

template <class S>
struct LaneArray {
  const S* p;
  S operator[](size_t i) const { return p[i]; }
};
template <class S>
struct Uniform {
  S v;
  S operator[](size_t) const { return v; }
};

template <class T>
using StorageOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

template <class T, class S>
inline T fromBits(S bits) {
  if constexpr (std::is_same_v<T, bool>) {
    return bits != 0;
  } else {
    using Same = std::conditional_t<sizeof(T) == 8, uint64_t,
                 std::conditional_t<sizeof(T) == 4, uint32_t,
                 std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
    Same narrow = static_cast<Same>(bits);
    T out;
    std::memcpy(&out, &narrow, sizeof(T));
    return out;
  }
}

// The bits of a value in its storage, narrow types zero-extended.
template <class T>
inline StorageOf<T> toBits(T value) {
  using Same = std::conditional_t<sizeof(T) == 8, uint64_t,
               std::conditional_t<sizeof(T) == 4, uint32_t,
               std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
  Same narrow;
  std::memcpy(&narrow, &value, sizeof(T));
  return static_cast<StorageOf<T>>(narrow);
}

// Block-uniform value of a special register (lane-varying ones come from laneSpecials).
uint64_t uniformSpecial(const Block& block, ptx::SpecialReg reg);
// The per-lane array of a special register, or null when it is the same for every lane.
const uint32_t* laneSpecialArray(const Block& block, ptx::SpecialReg reg);

// Fault for an operand that does not fit the instruction (a decoder mismatch).
void operandMismatch(Block& block, const Step& step, unsigned index, const char* expected);

template <class S>
Source<S> source(Block& block, const Step& step, unsigned index) {
  const ptx::Operand& op = step.inst->operands[index];
  Source<S> src;
  switch (op.kind) {
    case ptx::OperandKind::Reg:
      if constexpr (std::is_same_v<S, uint8_t>) {
        if (op.reg.bank == ptx::Bank::Pred) {
          const uint8_t* p = block.predReg(op.reg.slot);
          if (!op.negate) {
            src.lanes = p;
            return src;
          }
          uint8_t* flipped = reinterpret_cast<uint8_t*>(block.scratchSlot(index));
          for (uint32_t i = 0; i < block.laneStride; ++i) flipped[i] = p[i] ^ 1;
          src.lanes = flipped;
          return src;
        }
      } else if constexpr (std::is_same_v<S, uint32_t>) {
        if (op.reg.bank == ptx::Bank::B32) {
          src.lanes = block.b32Reg(op.reg.slot);
          return src;
        }
      } else {
        if (op.reg.bank == ptx::Bank::B64) {
          src.lanes = block.b64Reg(op.reg.slot);
          return src;
        }
      }
      operandMismatch(block, step, index, sizeof(S) == 1 ? "a predicate" : sizeof(S) == 4
                                                                  ? "a 32-bit register"
                                                                  : "a 64-bit register");
      return src;
    case ptx::OperandKind::Imm:
      src.value = static_cast<S>(op.imm);
      return src;
    case ptx::OperandKind::Symbol:
      src.value = static_cast<S>(step.resolved[index]);
      return src;
    case ptx::OperandKind::Special:
      if (const uint32_t* lanes = laneSpecialArray(block, op.special)) {
        if constexpr (std::is_same_v<S, uint32_t>) {
          src.lanes = lanes;
        } else {
          operandMismatch(block, step, index, "a 32-bit destination for this special register");
        }
        return src;
      }
      src.value = static_cast<S>(uniformSpecial(block, op.special));
      return src;
    default:
      operandMismatch(block, step, index, "a register, immediate or special register");
      return src;
  }
}

// A copy of a source in a per-lane array: for loops that must read memory only, such as
// those run under a changed rounding mode.
template <class S>
const S* sourceLanes(Block& block, const Step& step, unsigned index) {
  Source<S> src = source<S>(block, step, index);
  if (src.lanes) return src.lanes;
  S* copy = reinterpret_cast<S*>(block.scratchSlot(index));
  for (uint32_t i = 0; i < block.laneStride; ++i) copy[i] = src.value;
  return copy;
}

template <class S>
S* destination(Block& block, const Step& step, unsigned index) {
  const ptx::Operand& op = step.inst->operands[index];
  if (op.kind == ptx::OperandKind::Reg) {
    if constexpr (std::is_same_v<S, uint8_t>) {
      if (op.reg.bank == ptx::Bank::Pred) return block.predReg(op.reg.slot);
    } else if constexpr (std::is_same_v<S, uint32_t>) {
      if (op.reg.bank == ptx::Bank::B32) return block.b32Reg(op.reg.slot);
    } else {
      if (op.reg.bank == ptx::Bank::B64) return block.b64Reg(op.reg.slot);
    }
  } else if (op.kind == ptx::OperandKind::Sink) {
    return reinterpret_cast<S*>(block.scratchSlot(Block::kScratchSink));
  }
  operandMismatch(block, step, index, sizeof(S) == 1 ? "a predicate destination"
                                      : sizeof(S) == 4 ? "a 32-bit destination register"
                                                       : "a 64-bit destination register");
  return reinterpret_cast<S*>(block.scratchSlot(Block::kScratchSink));
}

}  // namespace cpudev::exec
