// The number of equal bytes at the start of two byte ranges, compared
// eight bytes at a time: the encoder's match lengths and the common lengths
// of its suffix sorting. Reads at most `n` bytes of each range. Pure;
// thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/common/loads.h"

namespace qlpack {

// Number of equal bytes at a and b, at most n.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  while (i + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + (static_cast<uint32_t>(__builtin_ctzll(x ^ y)) >> 3);
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace qlpack
