// The near-byte search: for each byte, the least distance from 1 to 15 back
// at which the same byte stands (the near-byte code's distance), sixteen
// bytes at a time with SSE2 and one at a time without. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>

#include "codec/common/loads.h"
#include "codec/common/simd.h"

#if QLPACK_SSE2
#include <emmintrin.h>
#endif

namespace qlpack::encode {

// Marks (with bit 7) exactly the zero bytes of x.
inline uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The least d in 1..15 with at[-d] == c, or -1; at[-16] must be readable.
inline int NearestCopy(const uint8_t* at, uint8_t c) {
  const uint64_t pattern = 0x0101010101010101ull * c;
  // Byte i of `near` is at[i - 8]; byte i of `far` is at[i - 16].
  const uint64_t near = ZeroBytes(Load64(at - 8) ^ pattern);
  if (near != 0) return 8 - ((63 - __builtin_clzll(near)) >> 3);
  const uint64_t far = ZeroBytes(Load64(at - 16) ^ pattern) & ~uint64_t{0x80};
  if (far != 0) return 16 - ((63 - __builtin_clzll(far)) >> 3);
  return -1;
}

// NearestCopy for `count` bytes from `at` on, into d[] (at[-15] must be
// readable): sixteen at a time where the processor compares sixteen bytes
// at once.
inline void NearestCopies(const uint8_t* at, uint32_t count, int8_t* d) {
  uint32_t i = 0;
#if QLPACK_SSE2
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    // Distances from 15 down to 1, each replacing the one before where its
    // byte matches: what is left is the least, or -1.
    __m128i found = _mm_set1_epi8(-1);
    for (int k = 15; k >= 1; --k) {
      const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i - k));
      const __m128i same = _mm_cmpeq_epi8(bytes, back);
      found = _mm_or_si128(_mm_andnot_si128(same, found),
                           _mm_and_si128(same, _mm_set1_epi8(static_cast<char>(k))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), found);
  }
  // The rest as the last sixteen, some of them again.
  if (i < count && count >= 16) {
    NearestCopies(at + count - 16, 16, d + count - 16);
    return;
  }
#endif
  for (; i < count; ++i) d[i] = static_cast<int8_t>(NearestCopy(at + i, at[i]));
}

}  // namespace qlpack::encode
