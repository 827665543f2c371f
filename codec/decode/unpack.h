// The packed-block decoder: checks a block's header and checksums and
// restores the bytes it was packed from. Allocates nothing, keeps no state
// and never touches files. Thread-safe on distinct buffers.
#pragma once

#include <cstdint>

#include "codec/common/packed_block.h"

namespace qlpack {

// Decodes the whole block at `source` (header included, `sourceSize` bytes)
// into `destination`, which must have exactly the header's unpackedSize
// bytes (`destinationSize`, from ReadUnpackedSize). Any size up to
// 4 GiB - 1: the result is the status alone, the size goes to
// *unpackedSize (destinationSize on success, 0 on failure).
// Returns 0 on success, or:
//   kBadMagic (-1)               sourceSize below 20, or the magic is not "2J";
//   kSizeMismatch (-4)           unpackedSize differs from destinationSize;
//   kStreamChecksumMismatch (-2) a recorded stream checksum differs from the
//                                checksum of the sourceSize - 20 stream bytes;
//   kDataMismatch (-3)           the stream is corrupt (it would read past the
//                                source, write past the destination or copy
//                                from before it), decodes to another size, or a
//                                recorded data checksum differs.
// Header checks come before any byte is written. Never reads outside
// [source, source + sourceSize) nor writes outside
// [destination, destination + destinationSize). Nothing is thrown.
[[nodiscard]] int32_t UnpackBlockSized(const uint8_t* source, uint32_t sourceSize,
                                       uint8_t* destination, uint32_t destinationSize,
                                       uint32_t* unpackedSize);

// UnpackBlockSized returning the size itself on success, for blocks below
// 2 GiB (whose size fits the result). A block of 2 GiB or more gives
// kSizeMismatch here before anything is written: unpack it with
// UnpackBlockSized.
[[nodiscard]] int32_t UnpackBlock(const uint8_t* source, uint32_t sourceSize,
                                  uint8_t* destination, uint32_t destinationSize);

}  // namespace qlpack
