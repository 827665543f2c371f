// The packed-block encoder: a greedy LZ coder with one position of
// look-ahead over an exact two-byte index, which falls back to raw runs for
// stretches that do not compress. Same input and parameters, same block.
// Thread-safe on distinct buffers; `progress` runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/packed_block.h"

namespace qlpack {

// Called after every 96th code with `current` at the byte whose code was just
// written, and once more after the block is complete with `current` ==
// `lastByte` (that result is ignored). `start` is the source, `lastByte` its
// last byte. Returning false stops the encoder.
using ProgressCallback =
    std::function<bool(const uint8_t* start, const uint8_t* lastByte, const uint8_t* current)>;

// Bytes `destination` must have room for when packing `sourceSize` bytes.
constexpr uint64_t PackBound(uint32_t sourceSize, uint16_t rawRunLength) {
  return static_cast<uint64_t>(sourceSize) + 2u * static_cast<uint64_t>(rawRunLength) + 16u;
}

// Packs `sourceSize` bytes at `source` into one block at `destination`, which
// must have room for PackBound(sourceSize, rawRunLength) bytes. `window` is the
// number of earlier positions the index remembers (the archive uses
// kArchiveWindow); `rawRunLength` is the size of each raw block
// (kArchiveRawRunLength); `withChecksums` records both checksums.
// Returns the block's total size (header included) on success, or
//   kPackFailed (-1)   the index cannot be allocated, or the output reached
//                      sourceSize + 2 * rawRunLength bytes;
//   kPackStopped (-2)  `progress` returned false.
// On failure the destination holds no valid block. Never writes beyond
// destination + PackBound(sourceSize, rawRunLength).
[[nodiscard]] int32_t PackBlock(const uint8_t* source, uint8_t* destination,
                                uint32_t sourceSize, uint32_t window,
                                uint16_t rawRunLength, bool withChecksums,
                                const ProgressCallback& progress);

}  // namespace qlpack
