// The member walk shared by unpacking, listing and testing. See
// member_reader.h.
#include "archive/member_reader.h"

#include <cstdlib>
#include <cstring>

#include "codec/common/packed_block.h"
#include "codec/decode/unpack.h"

namespace qlpack {

WorkBuffer::~WorkBuffer() { std::free(data_); }

uint8_t* WorkBuffer::Reserve(size_t size) {
  if (size > capacity_) {
    std::free(data_);
    data_ = static_cast<uint8_t*>(std::malloc(size));
    capacity_ = data_ != nullptr ? size : 0;
  }
  return data_;
}

bool StartsPackedBlock(const uint8_t* block, uint32_t size) {
  if (size < 2) return false;
  return (block[0] == '2' && block[1] == 'J') || (block[0] == 'J' && block[1] == '2');
}

Status MemberReader::Open(const PathString& archive) {
  next_ = 0;
  block_ = nullptr;
  bytes_ = nullptr;
  std::memset(&entry_, 0, sizeof entry_);
  const Status status = reader_.Open(archive);
  if (status != kOk) return status;
  archiveSize_ = reader_.FileSize();
  position_ = reader_.DataStart();
  return kOk;
}

Status MemberReader::Next(ArchiveEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  std::memset(&entry_, 0, sizeof entry_);
  block_ = nullptr;
  bytes_ = nullptr;
  if (!reader_.IsOpen() || next_ >= Count()) return kFileIoFailed;
  ArchiveEntry read;
  if (reader_.ReadEntry(next_, &read) != kOk) {
    next_ = Count();
    return kFileIoFailed;
  }
  if (read.fileSize != 0) {
    if (position_ > archiveSize_ || read.packedSize > archiveSize_ - position_) {
      next_ = Count();
      *entry = read;
      return kFileIoFailed;  // the block lies beyond the end: a cut archive
    }
    blockAt_ = position_;
    position_ += read.packedSize;
  }
  // An empty member has no block; only its trailing bytes count.
  position_ += read.trailingSize;
  ++next_;
  entry_ = read;
  *entry = read;
  return kOk;
}

Status MemberReader::ReadBlock() {
  block_ = nullptr;
  bytes_ = nullptr;
  // A few bytes of room beyond the block, so that a block of 0 or 1 bytes
  // still has an allocation to point at.
  uint8_t* block = packed_.Reserve(static_cast<size_t>(entry_.packedSize) + 8);
  if (block == nullptr) return kOutOfMemory;
  if (reader_.ReadAt(blockAt_, block, entry_.packedSize) != kOk) return kFileIoFailed;
  if (!StartsPackedBlock(block, entry_.packedSize)) return kNotPackedBlock;
  block_ = block;
  return kOk;
}

void MemberReader::ForgetDataChecksum() {
  if (block_ != nullptr && entry_.packedSize >= kBlockHeaderSize) {
    std::memset(block_ + kBlockDataChecksumOffset, 0, 4);
  }
}

Status MemberReader::DecodeBlock(int32_t* codecResult) {
  int32_t ignored = 0;
  int32_t* result = codecResult != nullptr ? codecResult : &ignored;
  *result = kOk;
  bytes_ = nullptr;
  if (block_ == nullptr) return kDataMismatch;
  if (entry_.packedSize < kBlockHeaderSize) {
    *result = kSizeMismatch;
    return kDataMismatch;
  }
  // Every size the builder writes, up to 4 GiB - 1, is unpacked.
  uint32_t headerSize = 0;
  if (ReadUnpackedSize(block_, &headerSize) != 0 || headerSize != entry_.fileSize) {
    const bool magic = block_[0] == '2' && block_[1] == 'J';
    *result = magic ? kSizeMismatch : kBadMagic;
    return kDataMismatch;
  }
  uint8_t* bytes = unpacked_.Reserve(entry_.fileSize);
  if (bytes == nullptr) return kOutOfMemory;
  uint32_t unpacked = 0;
  const int32_t status = UnpackBlockSized(block_, entry_.packedSize, bytes, entry_.fileSize,
                                          &unpacked);
  if (status != 0 || unpacked != entry_.fileSize) {
    *result = status != 0 ? status : kDataMismatch;
    return kDataMismatch;
  }
  bytes_ = bytes;
  return kOk;
}

}  // namespace qlpack
