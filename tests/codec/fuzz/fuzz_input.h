// Turns fuzzer bytes into encoder inputs: a few leading bytes choose the
// window and raw-run length, the rest is expanded into data with the runs,
// repeats and near copies that stress the match search. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlpack::fuzzing {

struct EncoderCase {
  uint32_t window;
  uint16_t rawRunLength;
  std::vector<uint8_t> data;
};

// Reads `data` as a little program: each step either copies literal bytes,
// repeats a run, or copies from earlier output, so short inputs give long,
// repetitive buffers.
inline EncoderCase MakeEncoderCase(const uint8_t* bytes, size_t size) {
  EncoderCase c{409600, 256, {}};
  if (size < 3) {
    c.data.assign(bytes, bytes + size);
    return c;
  }
  static const uint32_t kWindows[] = {1, 2, 3, 5, 8, 17, 64, 300, 4096, 409600};
  static const uint16_t kRaw[] = {256, 256, 256, 1, 2, 7, 16, 64};
  c.window = kWindows[bytes[0] % 10];
  c.rawRunLength = kRaw[bytes[1] % 8];
  const bool expand = bytes[2] & 1;
  bytes += 3;
  size -= 3;
  if (!expand) {
    c.data.assign(bytes, bytes + size);
    return c;
  }
  std::vector<uint8_t>& out = c.data;
  size_t i = 0;
  while (i < size && out.size() < 200000) {
    const uint8_t op = bytes[i++];
    const uint32_t arg = i < size ? bytes[i++] : 0;
    switch (op & 3) {
      case 0:  // literal bytes
        for (uint32_t k = 0; k < (op >> 2) + 1 && i < size; ++k) out.push_back(bytes[i++]);
        break;
      case 1:  // a run
        out.insert(out.end(), (op >> 2) * 8 + 1, static_cast<uint8_t>(arg));
        break;
      default: {  // a copy from earlier output
        if (out.empty()) break;
        const size_t back = 1 + ((static_cast<size_t>(arg) << 6 | (op >> 2)) % out.size());
        const size_t len = 2 + (arg & 0x3F) * ((op & 3) == 3 ? 16 : 1);
        for (size_t k = 0; k < len; ++k) out.push_back(out[out.size() - back]);
        break;
      }
    }
  }
  return c;
}

}  // namespace qlpack::fuzzing
