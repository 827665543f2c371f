// Layout of a packed block (one compressed archive member): the 20-byte
// header, its field offsets, the block checksum and the header reader.
// The bit stream that follows the header is decoded by codec/decode/unpack.h and
// written by codec/encode/pack.h; the format is described in docs/packed_block.md.
// Thread-safe: constants and pure functions only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/common/codec_status.h"

namespace qlpack {

// Header fields, all unsigned little-endian (docs/packed_block.md, "Header").
inline constexpr uint32_t kBlockHeaderSize = 20;
inline constexpr uint32_t kBlockMagicOffset = 0;          // u16
inline constexpr uint32_t kBlockRawRunLengthOffset = 2;   // u16
inline constexpr uint32_t kBlockUnpackedSizeOffset = 4;   // u32
inline constexpr uint32_t kBlockPackedSizeOffset = 8;     // u32
inline constexpr uint32_t kBlockStreamChecksumOffset = 12;  // u32
inline constexpr uint32_t kBlockDataChecksumOffset = 16;  // u32

// "2J" on disk: the bytes 0x32 0x4A.
inline constexpr uint16_t kBlockMagic = 0x4A32;

// Parameters the archive builder packs every member with.
inline constexpr uint32_t kArchiveWindow = 409600;
inline constexpr uint16_t kArchiveRawRunLength = 256;

// The decoded header of a packed block. A plain value; it says nothing about
// whether the stream that follows is valid. `packedSize` is what the encoder
// recorded and is never trusted by the decoder.
struct PackedBlockHeader {
  uint16_t magic;
  uint16_t rawRunLength;
  uint32_t unpackedSize;
  uint32_t packedSize;
  uint32_t streamChecksum;  // 0: not recorded
  uint32_t dataChecksum;    // 0: not recorded
};
static_assert(std::is_trivially_copyable_v<PackedBlockHeader>);

// Reads the 20 header bytes at `block` into *header. `block` must hold at
// least kBlockHeaderSize bytes. Never fails; the magic is not checked.
void ReadBlockHeader(const uint8_t* block, PackedBlockHeader* header);

// Stores `header` as the 20 header bytes at `block`.
void WriteBlockHeader(const PackedBlockHeader& header, uint8_t* block);

// The checksum of both checksum fields: starts at 0xFFFFFFFF and folds in
// every byte shifted by its distance from the end. `count` 0 gives
// 0xFFFFFFFF. Reads exactly `count` bytes.
[[nodiscard]] uint32_t BlockChecksum(const uint8_t* bytes, uint32_t count);

// Reads the header at `block` (kBlockHeaderSize bytes must be readable)
// and stores its unpackedSize in *size (any size up to 4 GiB - 1; 0 on
// failure). Returns 0, or kBadMagic (-1) when the magic is not 0x4A32.
[[nodiscard]] int32_t ReadUnpackedSize(const uint8_t* block, uint32_t* size);

// ReadUnpackedSize's size as a signed result, for blocks below 2 GiB: a
// size of 2 GiB or more reads negative. Returns kBadMagic (-1) when the
// magic is not 0x4A32.
[[nodiscard]] int32_t UnpackedSizeOf(const uint8_t* block);

}  // namespace qlpack
