// Copies and fills of host memory for the copy and memset entry points. One thread's
// memmove reaches only part of the machine's memory bandwidth, so a large range is
// cut into pieces that the executor's worker threads share.
#pragma once

#include <cstddef>

namespace cpudev::runtime {

// Below this a range is done by the calling thread alone.
constexpr size_t kParallelCopyBytes = size_t{4} << 20;

// memmove semantics: ranges that overlap are copied by the calling thread.
void copyBytes(void* dst, const void* src, size_t size);
void fillBytes(void* dst, int value, size_t size);

}  // namespace cpudev::runtime
