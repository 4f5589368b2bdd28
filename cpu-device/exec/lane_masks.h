// Byte masks (one byte a lane, 0 or 1) read eight lanes at a time: how many lanes are
// set and where the first and last of them are, in a few word operations per 64 lanes.
#pragma once

#include <cstdint>
#include <cstring>

namespace cpudev::exec {

struct MaskSummary {
  uint32_t count = 0;
  uint32_t first = 0;  // the first set lane (== end when none)
  uint32_t last = 0;   // one past the last set lane (== begin when none)
};

// Over [begin, end); both multiples of 8 or end the mask's length.
inline MaskSummary summarize(const uint8_t* mask, uint32_t begin, uint32_t end) {
  MaskSummary s;
  s.first = end;
  s.last = begin;
  uint32_t i = begin & ~7u;
  for (; i < end; i += 8) {
    uint64_t word;
    std::memcpy(&word, mask + i, 8);
    if (i < begin) word &= ~0ull << (8 * (begin - i));
    if (end - i < 8) word &= (1ull << (8 * (end - i))) - 1;
    if (!word) continue;
    s.count += uint32_t(__builtin_popcountll(word));
    if (s.first == end) s.first = i + uint32_t(__builtin_ctzll(word)) / 8;
    s.last = i + 8 - uint32_t(__builtin_clzll(word)) / 8;
  }
  return s;
}

}  // namespace cpudev::exec
