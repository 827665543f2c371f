// The archive container: header and directory entry records, their
// little-endian encoding, the member-name safety rule, and the one reader of
// header and entries that both extraction and the overwrite check use.
// Layout tables: docs/archive.md. Does not decode member blocks.
// Thread-compatible: a reader belongs to one thread; the rest is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

class DiskFile;

// docs/archive.md, "Header".
inline constexpr uint32_t kMaxArchiveEntries = 255;
inline constexpr uint32_t kArchiveHeaderSize = 12;   // written; 8 is also read
inline constexpr uint32_t kHeaderEntryKindOffset = 8;
// docs/archive.md, "Directory entry".
inline constexpr uint32_t kEntrySizeKind0 = 40;
inline constexpr uint32_t kEntrySizeKind1 = 56;
inline constexpr uint32_t kEntryNameSize = 32;        // NUL included
inline constexpr uint32_t kEntryMaxNameLength = kEntryNameSize - 1;
inline constexpr uint32_t kEntryPackedSizeOffset = 32;
inline constexpr uint32_t kEntryFileSizeOffset = 36;
inline constexpr uint32_t kEntryTrailingSizeOffset = 40;  // kind 1 only

struct ArchiveHeader {
  uint32_t entryCount;
  uint32_t headerSize;
  uint32_t entryKind;  // 0 when headerSize < 12
};
static_assert(std::is_trivially_copyable_v<ArchiveHeader>);

// One directory entry as read or to be written. `name` is the raw 32-byte
// field: it may lack a NUL when read from a damaged file (see
// MemberNameIsSafe). `trailingSize` is 0 for kind 0 entries.
struct ArchiveEntry {
  char name[kEntryNameSize];
  uint32_t packedSize;
  uint32_t fileSize;
  uint32_t trailingSize;
};
static_assert(std::is_trivially_copyable_v<ArchiveEntry>);

// Entry size of a kind: 40 for 0, 56 for 1, 0 for any other kind.
constexpr uint32_t EntrySizeOfKind(uint32_t kind) {
  return kind == 0 ? kEntrySizeKind0 : kind == 1 ? kEntrySizeKind1 : 0;
}

// Stores the 12 header bytes (always with the entryKind word).
void EncodeArchiveHeader(const ArchiveHeader& header, uint8_t out[kArchiveHeaderSize]);
// Stores a kind 0 entry (40 bytes): name, packedSize, fileSize.
void EncodeArchiveEntry(const ArchiveEntry& entry, uint8_t out[kEntrySizeKind0]);
// Reads an entry of `kind` (0 or 1) from EntrySizeOfKind(kind) bytes.
void DecodeArchiveEntry(const uint8_t* bytes, uint32_t kind, ArchiveEntry* entry);

// True when `name` (the raw 32-byte field) may name a file in the
// destination folder: it holds a NUL within its 32 bytes, is not empty,
// holds no '/', '\\' or ':', is neither "." nor "..", and does not have the
// shape of a writer's temporary file (IsReplacementName).
[[nodiscard]] bool MemberNameIsSafe(const char name[kEntryNameSize]);

// The output path of a member: `folder` with the entry's name appended (an
// empty folder is the current one: the name alone).
// Returns 0 and the path in *out; kRefused (-1001) when the name is unsafe
// or the result would be `archive` itself (the archive being unpacked): the
// same text, or the same file on the disk however spelled;
// kPathTooLong (-44) when the path would not fit. *out is empty on failure.
[[nodiscard]] Status MemberOutputPath(const PathString& folder, const ArchiveEntry& entry,
                                      const PathString& archive, PathString* out);

// Moves `file` to the absolute `offset` (which may exceed the 32-bit signed
// range of DiskFile::Seek). Returns 0 or kFileIoFailed (-44).
[[nodiscard]] Status SeekArchive(DiskFile& file, uint64_t offset);

// Why an ArchiveReader's Open or ReadEntry failed with `status`, for the
// user, naming `archive` and the system's reason ("cannot open /data/a.qlz:
// No such file or directory"), into `out` (at most `capacity` bytes, NUL
// included). Reads LastFileError(), so call it before other file work.
void DescribeReaderFailure(Status status, const PathString& archive, char* out,
                           size_t capacity);

// Reads an archive's header and directory through a DiskFile it opens for
// reading. States: closed -> Open() -> open (header known) -> Close() or
// destruction -> closed.
// Invariants:
//  1. While open, header() holds a header with entryCount <= 255 and
//     entryKind 0 or 1.
//  2. ReadEntry never trusts the file: a short read is a failed read.
class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens `archive` for reading and reads its header. Returns 0, or
  //   kFileOpenFailed (-41) the file cannot be opened;
  //   kFileIoFailed (-44)   a header word cannot be read whole, or the
  //                         entryKind is neither 0 nor 1;
  //   kRefused (-1001)      entryCount is above 255;
  //   kOutOfMemory (-108).
  // On failure the reader is closed.
  [[nodiscard]] Status Open(const PathString& archive);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  const ArchiveHeader& header() const { return header_; }
  uint32_t EntrySize() const { return EntrySizeOfKind(header_.entryKind); }
  // Offset of the data area: headerSize + entryCount * entry size.
  uint64_t DataStart() const;

  // The archive file's size in bytes, also of 4 GiB or more; UINT64_MAX
  // when such a size cannot be had (the file layer reports 32 bits).
  uint64_t FileSize();

  // Reads entry `index` (< entryCount). Returns 0, or kFileIoFailed (-44)
  // when it cannot be read whole. *entry is zeroed on failure.
  [[nodiscard]] Status ReadEntry(uint32_t index, ArchiveEntry* entry);

  // Reads exactly `size` bytes at `offset` into `destination`. Returns 0 or
  // kFileIoFailed (-44) for a failed or short read.
  [[nodiscard]] Status ReadAt(uint64_t offset, uint8_t* destination, uint32_t size);

 private:
  DiskFile* file_;
  ArchiveHeader header_;
};

}  // namespace qlpack
