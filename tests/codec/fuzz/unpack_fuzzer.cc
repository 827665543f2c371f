// Fuzz target: the decoder on arbitrary bytes, with the destination sized
// from the header (capped) and with a few wrong sizes. It must never read or
// write out of bounds (the sanitizers watch) and must answer with a status.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/decode/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // An exact-size copy, so any read past the block is caught.
  std::vector<uint8_t> block(bytes, bytes + size);
  const uint32_t n = static_cast<uint32_t>(size);
  uint32_t want = 0;
  if (size >= qlpack::kBlockHeaderSize) {
    const int32_t s = qlpack::UnpackedSizeOf(block.data());
    want = s < 0 ? 0 : static_cast<uint32_t>(s);
  }
  // A block cannot expand much more than its codes allow (a long match of
  // 16384 bytes takes a few dozen bits); cap the allocation accordingly.
  const uint64_t cap = std::min<uint64_t>(uint64_t{4096} * size + 64, 1u << 22);
  if (want > cap) want = static_cast<uint32_t>(cap);
  for (uint32_t dst : {want, want + 1, want / 2}) {
    std::vector<uint8_t> out(dst);
    const int32_t r = qlpack::UnpackBlock(block.data(), n, out.data(), dst);
    if (r >= 0 && static_cast<uint32_t>(r) != dst) std::abort();
    if (r < -5) std::abort();
  }
  return 0;
}
