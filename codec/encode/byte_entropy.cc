// The entropy of a byte range (codec/encode/byte_entropy.h).
#include "codec/encode/byte_entropy.h"

#include <array>
#include <cmath>

namespace qlpack {

double ByteEntropy(const uint8_t* t, uint32_t n) {
  uint32_t counts[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++counts[0][t[i]];
    ++counts[1][t[i + 1]];
    ++counts[2][t[i + 2]];
    ++counts[3][t[i + 3]];
  }
  for (; i < n; ++i) ++counts[0][t[i]];
  // n log2 n - sum of count log2 count, with the terms of small counts
  // (all of them, where the bytes are spread evenly) from a table.
  constexpr uint32_t kTabled = 1024;
  static const std::array<double, kTabled> terms = [] {
    std::array<double, kTabled> table{};
    for (uint32_t c = 1; c < kTabled; ++c) table[c] = c * std::log2(static_cast<double>(c));
    return table;
  }();
  if (n == 0) return 0;
  double sum = 0;
  for (int c = 0; c < 256; ++c) {
    const uint32_t count = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
    sum += count < kTabled ? terms[count] : count * std::log2(static_cast<double>(count));
  }
  return std::log2(static_cast<double>(n)) - sum / n;
}

}  // namespace qlpack
