// The limits the CPU device presents, as a GPU of compute capability 7.5 would.
// The runtime checks launches against them and reports them in device queries.
#pragma once

#include <cstdint>

namespace cpudev::exec {

constexpr uint32_t kWarpSize = 32;
constexpr uint32_t kMaxThreadsPerBlock = 1024;
constexpr uint32_t kMaxBlockDim[3] = {1024, 1024, 64};
constexpr uint32_t kMaxGridDim[3] = {0x7fffffffu, 65535, 65535};
constexpr uint32_t kMaxSharedBytesPerBlock = 48 * 1024;
constexpr uint32_t kMaxLocalBytesPerThread = 512 * 1024;

}  // namespace cpudev::exec
