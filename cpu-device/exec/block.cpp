#include "exec/block.h"

#include <chrono>
#include <cstring>

#include "exec/arith.h"
#include "exec/limits.h"
#include "exec/operands.h"

namespace cpudev::exec {
namespace {

template <class T>
void ensureSize(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
}

uint32_t roundUp(uint32_t x, uint32_t to) { return (x + to - 1) / to * to; }

uint32_t firstActiveLane(const Block& block) {
  for (uint32_t i = 0; i < block.laneCount; ++i) {
    if (block.laneActive(i)) return i;
  }
  return 0;
}

}  // namespace

void Block::raise(ErrorCode code, uint32_t atPc, uint32_t lane, std::string what) {
  if (faulted) return;
  faulted = true;
  fault.code = code;
  fault.pc = atPc;
  fault.lane = lane;
  fault.what = std::move(what);
}

uint8_t* Block::takeMask() {
  if (spareMasks.empty()) {
    maskStore.emplace_back(new uint8_t[laneStride]);
    spareMasks.push_back(maskStore.back().get());
  }
  uint8_t* lanes = spareMasks.back();
  spareMasks.pop_back();
  std::memset(lanes, 0, laneStride);
  return lanes;
}

void Block::configure(const Launch& l) {
  launch = &l;
  const ptx::Kernel& kernel = *l.kernel;
  laneCount = l.threadsPerBlock;
  laneStride = roundUp(std::max<uint32_t>(laneCount, 1), kWarpSize);
  const size_t stride = laneStride;
  ensureSize(predBank, kernel.registerCount[0] * stride);
  ensureSize(b32Bank, kernel.registerCount[1] * stride);
  ensureSize(b64Bank, kernel.registerCount[2] * stride);
  ensureSize(scratch, kScratchSlots * stride);
  for (unsigned bank = 0; bank < ptx::kBankCount; ++bank) {
    uniform[bank].assign(std::max<uint32_t>(kernel.registerCount[bank], 1), 0);
  }
  ensureSize(laneSpecials, kLaneSpecialCount * stride);
  const Dim3 shape = l.shape.block;
  for (uint32_t i = 0; i < laneStride; ++i) {
    const uint32_t lane = i & 31;
    const uint32_t eq = 1u << lane, lt = eq - 1;
    uint32_t* s = laneSpecials.data();
    s[kSpecialTidX * stride + i] = i % shape.x;
    s[kSpecialTidY * stride + i] = (i / shape.x) % shape.y;
    s[kSpecialTidZ * stride + i] = i / (shape.x * shape.y);
    s[kSpecialLaneId * stride + i] = lane;
    s[kSpecialWarpId * stride + i] = i / 32;
    s[kSpecialLanemaskEq * stride + i] = eq;
    s[kSpecialLanemaskLt * stride + i] = lt;
    s[kSpecialLanemaskLe * stride + i] = lt | eq;
    s[kSpecialLanemaskGt * stride + i] = ~(lt | eq);
    s[kSpecialLanemaskGe * stride + i] = ~lt;
  }
  sharedBytes = l.sharedBytes;
  ensureSize(sharedMemory, std::max<uint32_t>(sharedBytes, 1));
  localBytes = kernel.localBytes;
  localStride = roundUp(localBytes, 16);
  ensureSize(localMemory, std::max<size_t>(size_t(localStride) * laneCount, 1));
  rangeHints.assign(l.prepared->steps.size(), RangeHint{});
  state.assign(stride, LaneState::Exited);
  waitPcs.assign(stride, kNoPc);
  guardBuffer.assign(stride, 0);
  spareMasks.clear();
  maskStore.clear();
  pending.clear();
  groupLanes = nullptr;
}

void Block::begin(uint64_t linearIndex) {
  blockIndex = linearIndex;
  const Dim3 grid = launch->shape.grid;
  ctaid[0] = uint32_t(linearIndex % grid.x);
  ctaid[1] = uint32_t((linearIndex / grid.x) % grid.y);
  ctaid[2] = uint32_t(linearIndex / (uint64_t(grid.x) * grid.y));
  std::fill(state.begin(), state.begin() + laneCount, LaneState::Runnable);
  runnableCount = laneCount;
  exitedCount = 0;
  waitingCount = 0;
  barriersDiffer = false;
  // A block that faulted may leave groups behind.
  for (LaneGroup& g : pending) giveMask(g.lanes);
  pending.clear();
  if (groupLanes) giveMask(groupLanes);
  groupLanes = nullptr;
  group = nullptr;
  mask = nullptr;
  pc = 0;
  groupCount = activeCount = laneCount;
  groupBegin = activeBegin = 0;
  groupEnd = activeEnd = laneCount;
  faulted = false;
}

uint64_t uniformSpecial(const Block& block, ptx::SpecialReg reg) {
  using ptx::SpecialReg;
  const Launch& l = *block.launch;
  switch (reg) {
    case SpecialReg::NtidX: return l.shape.block.x;
    case SpecialReg::NtidY: return l.shape.block.y;
    case SpecialReg::NtidZ: return l.shape.block.z;
    case SpecialReg::CtaidX: return block.ctaid[0];
    case SpecialReg::CtaidY: return block.ctaid[1];
    case SpecialReg::CtaidZ: return block.ctaid[2];
    case SpecialReg::NctaidX: return l.shape.grid.x;
    case SpecialReg::NctaidY: return l.shape.grid.y;
    case SpecialReg::NctaidZ: return l.shape.grid.z;
    case SpecialReg::NWarpId: return kMaxThreadsPerBlock / kWarpSize;
    case SpecialReg::SmId: return block.workerIndex;
    case SpecialReg::NSmId: return workerCount();
    case SpecialReg::GridId: return l.gridId;
    case SpecialReg::Clock: return uint32_t(block.clock);
    case SpecialReg::Clock64: return block.clock;
    case SpecialReg::GlobalTimer:
      return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    case SpecialReg::DynamicSmemSize: return l.shape.dynamicSharedBytes;
    case SpecialReg::TotalSmemSize: return l.sharedBytes;
    default: return 0;
  }
}

const uint32_t* laneSpecialArray(const Block& block, ptx::SpecialReg reg) {
  using ptx::SpecialReg;
  switch (reg) {
    case SpecialReg::TidX: return block.laneSpecial(kSpecialTidX);
    case SpecialReg::TidY: return block.laneSpecial(kSpecialTidY);
    case SpecialReg::TidZ: return block.laneSpecial(kSpecialTidZ);
    case SpecialReg::LaneId: return block.laneSpecial(kSpecialLaneId);
    case SpecialReg::WarpId: return block.laneSpecial(kSpecialWarpId);
    case SpecialReg::LanemaskEq: return block.laneSpecial(kSpecialLanemaskEq);
    case SpecialReg::LanemaskLt: return block.laneSpecial(kSpecialLanemaskLt);
    case SpecialReg::LanemaskLe: return block.laneSpecial(kSpecialLanemaskLe);
    case SpecialReg::LanemaskGt: return block.laneSpecial(kSpecialLanemaskGt);
    case SpecialReg::LanemaskGe: return block.laneSpecial(kSpecialLanemaskGe);
    default: return nullptr;
  }
}

void operandMismatch(Block& block, const Step& step, unsigned index, const char* expected) {
  block.raise(ErrorCode::IllegalInstruction, step.pc, firstActiveLane(block),
              "operand " + std::to_string(index + 1) + " is not " + expected);
}

void unsupportedForm(Block& block, const Step& step, const char* what) {
  block.raise(ErrorCode::IllegalInstruction, step.pc, firstActiveLane(block),
              std::string(what) + " is not supported by the CPU device");
}

}  // namespace cpudev::exec
