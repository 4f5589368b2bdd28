// Byte masks (one byte a lane, 0 or 1; sized in whole warps) read 32 lanes at a time:
// how many lanes are set and where the first and last of them are, in a few vector
// operations per warp.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace cpudev::exec {

struct MaskSummary {
  uint32_t count = 0;
  uint32_t first = 0;  // the first set lane (== end when none)
  uint32_t last = 0;   // one past the last set lane (== begin when none)
};

// Which of 32 mask bytes are set, one bit each (bit j for byte j).
inline uint32_t setLanesOf32(const uint8_t* bytes) {
#if defined(__AVX2__)
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
#elif defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero))) |
                         uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero))) << 16;
  return ~zeros;
#else
  uint32_t bits = 0;
  for (unsigned j = 0; j < 32; ++j) bits |= uint32_t(bytes[j] != 0) << j;
  return bits;
#endif
}

// Over [begin, end). Reads whole runs of 32 bytes around them: masks are sized in
// whole warps, so that stays inside the mask.
inline MaskSummary summarize(const uint8_t* mask, uint32_t begin, uint32_t end) {
  MaskSummary s;
  s.first = end;
  s.last = begin;
  for (uint32_t i = begin & ~31u; i < end; i += 32) {
    uint32_t bits = setLanesOf32(mask + i);
    if (i < begin) bits &= ~0u << (begin - i);
    if (end - i < 32) bits &= (1u << (end - i)) - 1;
    if (!bits) continue;
    s.count += uint32_t(__builtin_popcount(bits));
    if (s.first == end) s.first = i + uint32_t(__builtin_ctz(bits));
    s.last = i + 32 - uint32_t(__builtin_clz(bits));
  }
  return s;
}

}  // namespace cpudev::exec
