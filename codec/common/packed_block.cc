// Header reading and writing and the block checksum (docs/packed_block.md).
#include "codec/common/packed_block.h"

#include "base/coding.h"

namespace qlpack {

// Converts the block header between bytes and struct one field at a time, in little-endian order,
// so neither the host's byte order nor the struct's padding matters. Both size readers go through
// ReadBlockHeader; the checksum stands apart and works on any byte range.
void ReadBlockHeader(const uint8_t* block, PackedBlockHeader* header) {
  header->magic = LoadLe16(block + kBlockMagicOffset);
  header->rawRunLength = LoadLe16(block + kBlockRawRunLengthOffset);
  header->unpackedSize = LoadLe32(block + kBlockUnpackedSizeOffset);
  header->packedSize = LoadLe32(block + kBlockPackedSizeOffset);
  header->streamChecksum = LoadLe32(block + kBlockStreamChecksumOffset);
  header->dataChecksum = LoadLe32(block + kBlockDataChecksumOffset);
}

// Stores the magic and checksums as given, so the caller fills them in first.
void WriteBlockHeader(const PackedBlockHeader& header, uint8_t* block) {
  StoreLe16(header.magic, block + kBlockMagicOffset);
  StoreLe16(header.rawRunLength, block + kBlockRawRunLengthOffset);
  StoreLe32(header.unpackedSize, block + kBlockUnpackedSizeOffset);
  StoreLe32(header.packedSize, block + kBlockPackedSizeOffset);
  StoreLe32(header.streamChecksum, block + kBlockStreamChecksumOffset);
  StoreLe32(header.dataChecksum, block + kBlockDataChecksumOffset);
}

uint32_t BlockChecksum(const uint8_t* bytes, uint32_t count) {
  uint32_t h = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t i = count - k;
    // The mask keeps the shift below 32, and adding i makes zero bytes count too. Bytes 01 02: i =
    // 2 folds in 6, i = 1 folds in 5, giving 0xFFFFFFFC.
    h ^= (static_cast<uint32_t>(bytes[k]) << (i & 31)) + i;
  }
  return h;
}

int32_t ReadUnpackedSize(const uint8_t* block, uint32_t* size) {
  PackedBlockHeader header;
  ReadBlockHeader(block, &header);
  *size = header.magic == kBlockMagic ? header.unpackedSize : 0;
  return header.magic == kBlockMagic ? 0 : kBadMagic;
}

int32_t UnpackedSizeOf(const uint8_t* block) {
  uint32_t size;
  const int32_t status = ReadUnpackedSize(block, &size);
  // Status goes first, since a bad magic leaves size 0, which would read as an empty block.
  return status != 0 ? status : static_cast<int32_t>(size);
}

}  // namespace qlpack
