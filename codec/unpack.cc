// The packed-block decoder (docs/packed_block.md, "Codes").
#include "codec/unpack.h"

namespace qlpack {

// A source shorter than a header answers kBadMagic like a wrong magic, before ReadBlockHeader,
// which is given no length, reads it; the unpacked size is compared last.
int32_t UnpackBlock(const uint8_t* source, uint32_t sourceSize,
                    uint8_t* destination, uint32_t destinationSize) {
  (void)destination;
  if (sourceSize < kBlockHeaderSize) return kBadMagic;
  PackedBlockHeader header;
  ReadBlockHeader(source, &header);
  if (header.magic != kBlockMagic) return kBadMagic;
  if (header.unpackedSize != destinationSize) return kSizeMismatch;
  return kDecodeFault;
}

}  // namespace qlpack
