// Reading an archive's members one after the other, as unpacking, listing
// and testing all do: where each member's block lies (the one rule for
// block positions), whether the file holds it whole, whether it is a packed
// block of the entry's size, and its decoded bytes, in memory.
// Writes no file. Thread-compatible: one reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_format.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// A working buffer reused from member to member: it only ever grows to the
// largest request, so the peak stays that of the largest member while
// members of similar size do not each fault in fresh pages.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  ~WorkBuffer();
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  // Room for `size` bytes (contents undefined), or null when memory runs out.
  uint8_t* Reserve(size_t size);

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

// True when `block` (of `size` bytes) starts with "2J" or "J2": the first
// test every member's block must pass.
[[nodiscard]] bool StartsPackedBlock(const uint8_t* block, uint32_t size);

// Walks the members of one archive in directory order.
// States: closed -> Open() -> between members -> Next() -> at a member
// (ReadBlock, then DecodeBlock, may follow) -> Next() ... until Count()
// members were read, or Next() failed: the walk is over.
// Invariants:
//  1. The block position of member i is the data area's start plus the sum,
//     over earlier members j, of packedSize(j) + trailingSize(j), where a
//     member of fileSize 0 has no block and adds its trailingSize only.
//  2. Next() accepts a member of fileSize > 0 only when its whole block lies
//     within the file; sizes read from the file are never trusted further.
//  3. Block() and Bytes() are valid until the next ReadBlock/DecodeBlock.
class MemberReader {
 public:
  MemberReader() = default;
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // Opens the archive and reads its header; ArchiveReader::Open's statuses.
  [[nodiscard]] Status Open(const PathString& archive);
  void Close() { reader_.Close(); }

  const ArchiveHeader& header() const { return reader_.header(); }
  uint32_t Count() const { return reader_.header().entryCount; }
  // Reads the next entry into *entry; at most Count() times. On failure
  // *entry holds the entry when it was read (a cut block), else zeros.
  // Returns 0, or
  //   kFileIoFailed (-44) no member is left, the entry cannot be read
  //                       whole, or the member's block lies (partly) beyond
  //                       the end of the file: the archive is cut short.
  //                       The walk is over.
  [[nodiscard]] Status Next(ArchiveEntry* entry);

  // Reads the current member's block (fileSize > 0) into memory. Returns 0,
  //   kOutOfMemory (-108)  no room for it (later members can still be read);
  //   kFileIoFailed (-44)  it cannot be read whole;
  //   kNotPackedBlock      it does not start with "2J" or "J2".
  [[nodiscard]] Status ReadBlock();
  const uint8_t* Block() const { return block_; }

  // Decodes the block ReadBlock read. Returns 0 with the entry's fileSize
  // bytes at Bytes(), or
  //   kDataMismatch (-3)  the block is shorter than its header, its header's
  //                       size differs from the entry's, or it does not
  //                       decode (*codecResult: UnpackBlockSized's result, or
  //                       kSizeMismatch for either size fault);
  //   kOutOfMemory (-108).
  // `codecResult` may be null.
  [[nodiscard]] Status DecodeBlock(int32_t* codecResult);
  const uint8_t* Bytes() const { return bytes_; }

  // Clears the data checksum field in the copy of the block ReadBlock read
  // (the file is not touched), so that a second DecodeBlock can tell a
  // corrupt stream from decoded bytes whose checksum differs.
  void ForgetDataChecksum();

 private:
  ArchiveReader reader_;
  uint64_t archiveSize_ = 0;
  uint64_t position_ = 0;  // where the next member's block starts
  uint64_t blockAt_ = 0;   // the current member's block
  uint32_t next_ = 0;      // index of the next entry
  ArchiveEntry entry_ = {};
  WorkBuffer packed_;
  WorkBuffer unpacked_;
  uint8_t* block_ = nullptr;
  const uint8_t* bytes_ = nullptr;
};

}  // namespace qlpack
