// The packed-block encoder: a greedy LZ coder with one position of
// look-ahead over an exact two-byte index, which falls back to raw runs for
// stretches that do not compress. Same input and parameters, same block.
// Thread-safe on distinct buffers; `progress` runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/common/packed_block.h"

namespace qlpack {

// Called after every 96th code with `current` at the byte whose code was just
// written, and once more after the block is complete with `current` ==
// `lastByte` (that result is ignored). `start` is the source, `lastByte` its
// last byte. Returning false stops the encoder.
using ProgressCallback =
    std::function<bool(const uint8_t* start, const uint8_t* lastByte, const uint8_t* current)>;

// The output limit of PackBlock: it gives up once the block reaches this
// many bytes, which data that does not compress passes from about 500 KB on
// (raw runs cost a little more than the bytes they hold).
constexpr uint64_t PackOutputLimit(uint32_t sourceSize, uint16_t rawRunLength) {
  return static_cast<uint64_t>(sourceSize) + 2u * static_cast<uint64_t>(rawRunLength);
}

// An output limit that no source reaches when `rawRunLength` is 8 or more:
// no code costs more than nine bits for each byte it stands for (a literal),
// and a raw run with its escape and continuation bit costs at most 74 bits
// for 8 bytes, so a quarter on top of the source plus the header, the end
// marker and the limit's own slack always suffices.
constexpr uint64_t PackWorstCaseLimit(uint32_t sourceSize, uint16_t rawRunLength) {
  return kBlockHeaderSize + static_cast<uint64_t>(sourceSize) + sourceSize / 4u +
         2u * static_cast<uint64_t>(rawRunLength) + 64u;
}

// Bytes `destination` must have room for when packing `sourceSize` bytes:
// the output limit and the writer's slack beyond it.
constexpr uint64_t PackBound(uint32_t sourceSize, uint16_t rawRunLength) {
  return PackOutputLimit(sourceSize, rawRunLength) + 16u;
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

// How the encoder goes about its search: changes its speed and memory,
// never its blocks. The defaults suit every caller; tests set them to reach
// every path with small inputs.
struct PackTuning {
  // Sources shorter than this are searched without match bounds: their
  // chains are short, and sorting the suffixes costs more than it saves
  // (unless their walks turn out long: boundAfterWalks).
  uint32_t boundFrom = 32768;
  // Text (data with hardly any zero bytes that does not look compressed)
  // shorter than this, searched from its start, goes without them too: the
  // index's quad and long chains keep its walks short, and a walk without
  // bounds there costs less than the sorting (unless its walks turn out
  // long after all).
  uint32_t textBoundFrom = 65539;
  // A source searched without bounds (below boundFrom, say) prepares them
  // once the walks have visited more than this many chain nodes per
  // position coded so far (0: never): on data of a few letters the chains
  // hold a fixed share of the positions, and walks without bounds go to
  // their ends.
  uint32_t boundAfterWalks = 32;
  // Sources shorter than this that look already compressed go without
  // them too: their chains are short as well.
  uint32_t sparseBoundFrom = 98304;
  // Sources shorter than this that look already compressed keep their
  // bounds only where the cheap ones suffice, and else go without.
  uint32_t sparseOnlyBelow = 139264;
  // The bytes before each segment of match bounds that the segment's
  // suffix sorting also takes in; 0: a window and a quarter, enough for
  // nearly every position. Where the earliest positions still in the index
  // lie farther back than that, the bounds and the suffix order are not
  // used for the search.
  uint32_t boundHistory = 0;
  // Sources of many windows are coded by several encoders at once, each
  // over a chunk of the source that it starts coding `splitWarmUp` bytes
  // early (0: two windows); their outputs are joined where their
  // states agree, so the block is the same. `splitJobs` encoders run at
  // once (0: from the number of processors; 1: no split), over chunks of
  // `splitChunk` bytes (0: from 1 to 4 MiB, and no chunk starts after
  // data that looks already compressed, where encoders seldom agree).
  uint32_t splitJobs = 0;
  uint32_t splitChunk = 0;
  uint32_t splitWarmUp = 0;
};

// PackBlock with the output limit given: the same block whenever PackBlock
// succeeds, and a valid block too where PackBlock would give up only because
// its output reached PackOutputLimit. `destination` must have room for
// `outputLimit` + 16 bytes; it is never written beyond that. Returns what
// PackBlock returns, kPackFailed meaning the block reached `outputLimit`.
// PackWorstCaseLimit gives a limit that any input fits.
[[nodiscard]] int32_t PackBlockWithin(const uint8_t* source, uint8_t* destination,
                                      uint64_t outputLimit, uint32_t sourceSize,
                                      uint32_t window, uint16_t rawRunLength, bool withChecksums,
                                      const ProgressCallback& progress);

// PackBlockWithin, searching as `tuning` says.
[[nodiscard]] int32_t PackBlockWithin(const uint8_t* source, uint8_t* destination,
                                      uint64_t outputLimit, uint32_t sourceSize,
                                      uint32_t window, uint16_t rawRunLength, bool withChecksums,
                                      const ProgressCallback& progress, const PackTuning& tuning);

}  // namespace qlpack
