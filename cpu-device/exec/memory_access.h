// From an instruction's address operand to a checked host pointer per lane. Every
// access of k bytes must be k-aligned (a vector access: its total size) and lie inside
// one allocation of its state space, else the block faults with MisalignedAddress or
// IllegalAddress. Most accesses take a fast path: the active lanes' lowest and highest
// addresses checked against the allocation the instruction hit last.
#pragma once

#include <cstdint>

#include "exec/block.h"

namespace cpudev::exec {

enum class AccessKind : uint8_t { Load, Store, Atomic };

// The checked pointers of one access: the same for every lane (`uniform`) or one per
// lane in `lanes` (only active lanes' entries are set).
struct AccessPointers {
  bool ok = false;
  uint8_t* uniform = nullptr;
  uint8_t* const* lanes = nullptr;
  uint8_t* at(uint32_t lane) const { return lanes ? lanes[lane] : uniform; }
};

// Checks the access of `bytes` bytes at operand `index` for the block's active lanes.
// On failure the block has faulted and `ok` is false.
AccessPointers resolveAccess(Block& block, const Step& step, unsigned index, unsigned bytes,
                             AccessKind kind);

}  // namespace cpudev::exec
