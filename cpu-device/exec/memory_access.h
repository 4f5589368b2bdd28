// From an instruction's address operand to a checked host pointer per lane. Every
// access of k bytes must be k-aligned (a vector access: its total size) and lie inside
// one allocation of its state space, else the block faults with MisalignedAddress or
// IllegalAddress. Most accesses take a fast path: the active lanes' lowest and highest
// addresses checked against the allocation the instruction hit last, and the pointers
// then formed inside the access loop from the address register itself.
#pragma once

#include <cstdint>

#include "exec/block.h"

namespace cpudev::exec {

enum class AccessKind : uint8_t { Load, Store, Atomic };

// How each active lane's checked host pointer is formed.
struct AccessPointers {
  enum class Form : uint8_t {
    None,     // no lane is active
    Uniform,  // `uniform` for every lane
    Wide,     // bias + wide[lane]
    Narrow,   // bias + narrow[lane]
    LocalWide,    // bias + lane * localStride + wide[lane]
    LocalNarrow,  // bias + lane * localStride + narrow[lane]
    Lanes,    // lanes[lane]
  };
  bool ok = false;
  Form form = Form::None;
  uintptr_t bias = 0;
  size_t localStride = 0;
  uint8_t* uniform = nullptr;
  const uint64_t* wide = nullptr;
  const uint32_t* narrow = nullptr;
  uint8_t* const* lanes = nullptr;

  uint8_t* at(uint32_t lane) const {
    switch (form) {
      case Form::Uniform: return uniform;
      case Form::Wide: return reinterpret_cast<uint8_t*>(bias + wide[lane]);
      case Form::Narrow: return reinterpret_cast<uint8_t*>(bias + narrow[lane]);
      case Form::LocalWide:
        return reinterpret_cast<uint8_t*>(bias + lane * localStride + wide[lane]);
      case Form::LocalNarrow:
        return reinterpret_cast<uint8_t*>(bias + lane * localStride + narrow[lane]);
      case Form::Lanes: return lanes[lane];
      default: return nullptr;
    }
  }
};

// Calls f(pointerOf) with a callable lane -> uint8_t* specialised for the form, so the
// access loop carries no switch. Not for Form::None or Form::Uniform.
template <class F>
void withLanePointers(const AccessPointers& at, F&& f) {
  using Form = AccessPointers::Form;
  const uintptr_t bias = at.bias;
  const size_t stride = at.localStride;
  const uint64_t* wide = at.wide;
  const uint32_t* narrow = at.narrow;
  switch (at.form) {
    case Form::Wide:
      f([=](uint32_t i) { return reinterpret_cast<uint8_t*>(bias + wide[i]); });
      return;
    case Form::Narrow:
      f([=](uint32_t i) { return reinterpret_cast<uint8_t*>(bias + narrow[i]); });
      return;
    case Form::LocalWide:
      f([=](uint32_t i) { return reinterpret_cast<uint8_t*>(bias + i * stride + wide[i]); });
      return;
    case Form::LocalNarrow:
      f([=](uint32_t i) { return reinterpret_cast<uint8_t*>(bias + i * stride + narrow[i]); });
      return;
    default: {
      uint8_t* const* lanes = at.lanes;
      f([=](uint32_t i) { return lanes[i]; });
      return;
    }
  }
}

// Checks the access of `bytes` bytes at operand `index` for the block's active lanes.
// On failure the block has faulted and `ok` is false.
AccessPointers resolveAccess(Block& block, const Step& step, unsigned index, unsigned bytes,
                             AccessKind kind);

}  // namespace cpudev::exec
