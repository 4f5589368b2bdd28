// Copies and fills large enough to be shared by worker threads give exactly what
// memmove and memset give, overlapping copies included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/host_copy.h"

namespace cpudev::runtime {
namespace {

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed;
  for (uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return bytes;
}

// Around the size where the work is split, and sizes that end inside a piece.
const size_t kSizes[] = {0, 1, 4095, kParallelCopyBytes - 1, kParallelCopyBytes,
                         kParallelCopyBytes + 1, 9 * (size_t{1} << 20) + 12345};

TEST(HostCopy, CopiesEveryByteAndNothingElse) {
  for (size_t size : kSizes) {
    const std::vector<uint8_t> source = pattern(size + 64, 1);
    std::vector<uint8_t> target = pattern(size + 64, 2);
    std::vector<uint8_t> expected = target;
    std::memcpy(expected.data() + 32, source.data() + 16, size);
    copyBytes(target.data() + 32, source.data() + 16, size);
    EXPECT_TRUE(target == expected) << size;
  }
}

TEST(HostCopy, OverlappingRangesMoveAsMemmoveDoes) {
  const size_t size = kParallelCopyBytes + 777;
  for (ptrdiff_t shift : {ptrdiff_t{1000}, ptrdiff_t{-1000}, ptrdiff_t{1} << 21}) {
    std::vector<uint8_t> buffer = pattern(size + (size_t{1} << 22), 3);
    std::vector<uint8_t> expected = buffer;
    const size_t from = size_t{1} << 21;
    std::memmove(expected.data() + from + shift, expected.data() + from, size);
    copyBytes(buffer.data() + from + shift, buffer.data() + from, size);
    EXPECT_TRUE(buffer == expected) << shift;
  }
}

TEST(HostCopy, FillsEveryByteAndNothingElse) {
  for (size_t size : kSizes) {
    std::vector<uint8_t> target = pattern(size + 64, 4);
    std::vector<uint8_t> expected = target;
    std::memset(expected.data() + 8, 0x3c, size);
    fillBytes(target.data() + 8, 0x3c, size);
    EXPECT_TRUE(target == expected) << size;
  }
}

}  // namespace
}  // namespace cpudev::runtime
