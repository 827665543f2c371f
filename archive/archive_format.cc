// Container records, the member-name rule and the shared directory reader.
#include "archive/archive_format.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/coding.h"
#include "base/disk_file.h"
#include "base/file_error.h"
#include "base/file_replacement.h"
#include "platform/file_system.h"

namespace qlpack {

Status SeekArchive(DiskFile& file, uint64_t offset) {
  constexpr uint64_t kStep = 0x40000000u;
  uint64_t first = offset < kStep ? offset : kStep;
  Status status = file.Seek(static_cast<int32_t>(first), DiskFile::kFromStart);
  for (uint64_t done = first; status == kOk && done < offset;) {
    uint64_t step = offset - done < kStep ? offset - done : kStep;
    status = file.Seek(static_cast<int32_t>(step), DiskFile::kFromCurrent);
    done += step;
  }
  return status == kOk ? kOk : kFileIoFailed;
}

namespace {

// Reads exactly `size` bytes at the current position; a short read fails.
Status ReadExactly(DiskFile& file, uint8_t* destination, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    uint32_t count = size - done;
    if (file.Read(&count, destination + done) != kOk) return kFileIoFailed;
    if (count == 0) {
      NoteFileError(FileOperation::kRead, file.Path().CStr(), 0);  // ends too early
      return kFileIoFailed;
    }
    done += count;
  }
  return kOk;
}

}  // namespace

void EncodeArchiveHeader(const ArchiveHeader& header, uint8_t out[kArchiveHeaderSize]) {
  StoreLe32(header.entryCount, out);
  StoreLe32(header.headerSize, out + 4);
  StoreLe32(header.entryKind, out + kHeaderEntryKindOffset);
}

void EncodeArchiveEntry(const ArchiveEntry& entry, uint8_t out[kEntrySizeKind0]) {
  std::memcpy(out, entry.name, kEntryNameSize);
  StoreLe32(entry.packedSize, out + kEntryPackedSizeOffset);
  StoreLe32(entry.fileSize, out + kEntryFileSizeOffset);
}

void DecodeArchiveEntry(const uint8_t* bytes, uint32_t kind, ArchiveEntry* entry) {
  std::memcpy(entry->name, bytes, kEntryNameSize);
  entry->packedSize = LoadLe32(bytes + kEntryPackedSizeOffset);
  entry->fileSize = LoadLe32(bytes + kEntryFileSizeOffset);
  entry->trailingSize = kind == 1 ? LoadLe32(bytes + kEntryTrailingSizeOffset) : 0;
}

bool MemberNameIsSafe(const char name[kEntryNameSize]) {
  const void* end = std::memchr(name, '\0', kEntryNameSize);
  if (end == nullptr || name[0] == '\0') return false;
  if (std::strpbrk(name, "/\\:") != nullptr) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // A name shaped like the files a writer keeps while it works would be
  // taken for one: removed as stale by the next unpack or build in the
  // folder, or renamed over a live writer's file in another process.
  return !IsReplacementName(name);
}

namespace {

// Whether the entry at `path` is the very file that `archive` leads to
// (the same device and inode), however the two are spelled: the archive
// named through a link, or a folder that ignores letter case. The entry
// itself is asked, not what a link there points to, because unpacking
// replaces a link and never writes through it.
bool IsArchiveItself(const char* path, const char* archive) {
  platform::PathInfo member;
  platform::PathInfo own;
  return platform::QueryPath(path, false, &member) && member.kind == platform::PathKind::kFile &&
         platform::QueryPath(archive, true, &own) && own.kind == platform::PathKind::kFile &&
         member.device == own.device && member.inode == own.inode;
}

}  // namespace

Status MemberOutputPath(const PathString& folder, const ArchiveEntry& entry,
                        const PathString& archive, PathString* out) {
  out->Set(nullptr);
  if (!MemberNameIsSafe(entry.name)) return kRefused;
  // An empty folder means the current one, never the root that appending
  // to an empty path would give.
  PathString path(folder);
  if (path.IsEmpty()) {
    path.Set(entry.name);
  } else if (path.AppendComponent(entry.name) != kOk) {
    return kPathTooLong;
  }
  if (std::strcmp(path.CStr(), archive.CStr()) == 0 ||
      IsArchiveItself(path.CStr(), archive.CStr())) {
    return kRefused;
  }
  out->Assign(path);
  return kOk;
}

ArchiveReader::ArchiveReader() : file_(nullptr), header_{0, 0, 0} {}

ArchiveReader::~ArchiveReader() { Close(); }

void ArchiveReader::Close() {
  if (file_ != nullptr) {
    (void)file_->Close();  // read only: nothing to lose
    delete file_;
    file_ = nullptr;
  }
  header_ = ArchiveHeader{0, 0, 0};
}

void DescribeReaderFailure(Status status, const PathString& archive, char* out,
                           size_t capacity) {
  if (capacity == 0) return;
  const FileErrorDetail& detail = LastFileError();
  if (status == kRefused) {
    std::snprintf(out, capacity, "%s is not an archive this program can read (more than %u "
                  "members)", archive.CStr(), kMaxArchiveEntries);
  } else if (status == kOutOfMemory) {
    std::snprintf(out, capacity, "not enough memory to read %s", archive.CStr());
  } else if (detail.operation != FileOperation::kNone) {
    DescribeFileError(detail, out, capacity);
  } else {
    std::snprintf(out, capacity,
                  "%s is not an archive this program can read (a directory of an unknown kind)",
                  archive.CStr());
  }
}

Status ArchiveReader::Open(const PathString& archive) {
  Close();
  ClearFileError();
  file_ = new (std::nothrow) DiskFile(archive);
  if (file_ == nullptr) return kOutOfMemory;
  Status status = file_->Open(DiskFile::kRead, 0);
  if (status != kOk) {
    Close();
    return status;
  }
  uint8_t words[8];
  status = ReadExactly(*file_, words, 8);
  ArchiveHeader header{LoadLe32(words), LoadLe32(words + 4), 0};
  if (status == kOk && header.entryCount > kMaxArchiveEntries) status = kRefused;
  if (status == kOk && header.headerSize >= kArchiveHeaderSize) {
    status = ReadExactly(*file_, words, 4);
    header.entryKind = LoadLe32(words);
    if (status == kOk && EntrySizeOfKind(header.entryKind) == 0) status = kFileIoFailed;
  }
  if (status != kOk) {
    Close();
    return status;
  }
  header_ = header;
  return kOk;
}

uint64_t ArchiveReader::DataStart() const {
  return static_cast<uint64_t>(header_.headerSize) +
         static_cast<uint64_t>(header_.entryCount) * EntrySize();
}

uint64_t ArchiveReader::FileSize() {
  if (file_ == nullptr) return 0;
  const uint32_t size = file_->Size();
  if (size != 0xFFFFFFFFu) return size;
  // The file layer's size stops at 4 GiB - 1; the system's is whole. (Were
  // the file replaced meanwhile, every read still checks its own length.)
  platform::PathInfo info;
  if (platform::QueryPath(file_->Path().CStr(), true, &info) &&
      info.kind == platform::PathKind::kFile && info.size >= size) {
    return info.size;
  }
  return UINT64_MAX;
}

Status ArchiveReader::ReadEntry(uint32_t index, ArchiveEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  if (file_ == nullptr || index >= header_.entryCount) return kFileIoFailed;
  uint8_t bytes[kEntrySizeKind1];
  uint64_t offset = static_cast<uint64_t>(header_.headerSize) +
                    static_cast<uint64_t>(index) * EntrySize();
  if (ReadAt(offset, bytes, EntrySize()) != kOk) return kFileIoFailed;
  DecodeArchiveEntry(bytes, header_.entryKind, entry);
  return kOk;
}

Status ArchiveReader::ReadAt(uint64_t offset, uint8_t* destination, uint32_t size) {
  if (file_ == nullptr) return kFileIoFailed;
  if (SeekArchive(*file_, offset) != kOk) return kFileIoFailed;
  return ReadExactly(*file_, destination, size);
}

}  // namespace qlpack
