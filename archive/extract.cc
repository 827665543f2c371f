// Archive extraction: walks the directory with the shared reader, decodes
// each member in memory and only then replaces its output file, so a member
// that does not decode leaves the folder as it was.
#include "archive/extract.h"

#include <cstdlib>
#include <new>

#include "archive/archive_format.h"
#include "base/disk_file.h"
#include "codec/common/packed_block.h"
#include "codec/decode/unpack.h"

namespace qlpack {
namespace {

// Type and creator codes of unpacked members (accepted, without effect here).
constexpr uint32_t kMemberTypeCode = 0x514C535Fu;     // 'QLS_'
constexpr uint32_t kMemberCreatorCode = 0x47516C6Au;  // 'GQlj'

bool StartsPackedBlock(const uint8_t* block, uint32_t size) {
  if (size < 2) return false;
  return (block[0] == '2' && block[1] == 'J') || (block[0] == 'J' && block[1] == '2');
}

// Replaces whatever file is at `path` with `size` bytes of `data`.
// Returns 0, kRefused when the file cannot be created or opened (nothing
// written), or kFileIoFailed when writing fails (the file is removed).
Status WriteMember(const PathString& path, const uint8_t* data, uint32_t size) {
  DiskFile file(path);
  (void)file.Delete();  // nothing there is the usual case
  if (file.Create(kMemberTypeCode, kMemberCreatorCode) != kOk) return kRefused;
  if (size == 0) return kOk;
  if (file.Open(DiskFile::kWrite, DiskFile::kDefaultBufferSize) != kOk) {
    (void)file.Delete();
    return kRefused;
  }
  uint32_t count = size;
  Status status = file.Write(data, &count);
  Status closed = file.Close();
  if (status != kOk || closed != kOk) {
    (void)file.Delete();
    return kFileIoFailed;
  }
  return kOk;
}

// A working buffer reused from member to member: it only ever grows to the
// largest request, so the peak stays that of the largest member while
// members of similar size do not each fault in fresh pages.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  ~WorkBuffer() { std::free(data_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  // Room for `size` bytes (contents undefined), or null when memory runs out.
  uint8_t* Reserve(size_t size) {
    if (size > capacity_) {
      std::free(data_);
      data_ = static_cast<uint8_t*>(std::malloc(size));
      capacity_ = data_ != nullptr ? size : 0;
    }
    return data_;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

Status ExtractArchive(const PathString& archive, const PathString& folder, PathString** written,
                      int32_t* writtenCount) {
  *written = nullptr;
  *writtenCount = 0;
  ArchiveReader reader;
  Status status = reader.Open(archive);
  if (status != kOk) return status;
  const uint32_t count = reader.header().entryCount;
  PathString* list = nullptr;
  if (count > 0) {
    list = new (std::nothrow) PathString[count];
    if (list == nullptr) return kOutOfMemory;
  }
  const uint64_t archiveSize = reader.FileSize();
  int32_t filled = 0;
  Status firstFailure = kOk;
  auto note = [&firstFailure](Status s) {
    if (firstFailure == kOk) firstFailure = s;
  };

  WorkBuffer packedBuffer;
  WorkBuffer unpackedBuffer;
  uint64_t data = reader.DataStart();
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveEntry entry;
    if (reader.ReadEntry(i, &entry) != kOk) {
      note(kFileIoFailed);
      break;
    }
    if (entry.fileSize == 0) {
      // An empty member has no block; only its trailing bytes count.
      data += entry.trailingSize;
      PathString path;
      Status s = MemberOutputPath(folder, entry, archive, &path);
      if (s == kOk) s = WriteMember(path, nullptr, 0);
      if (s == kOk) {
        list[filled++].Assign(path);
      } else {
        note(kRefused);
      }
      continue;
    }
    if (data > archiveSize || entry.packedSize > archiveSize - data) {
      note(kFileIoFailed);  // the block lies beyond the end: a truncated archive
      break;
    }
    uint8_t* block = packedBuffer.Reserve(static_cast<size_t>(entry.packedSize) + 8);
    if (block == nullptr) {
      note(kOutOfMemory);
      data += static_cast<uint64_t>(entry.packedSize) + entry.trailingSize;
      continue;
    }
    if (reader.ReadAt(data, block, entry.packedSize) != kOk) {
      note(kFileIoFailed);
      break;
    }
    if (!StartsPackedBlock(block, entry.packedSize)) {
      status = kNotPackedBlock;
      break;
    }
    data += static_cast<uint64_t>(entry.packedSize) + entry.trailingSize;

    PathString path;
    Status s = MemberOutputPath(folder, entry, archive, &path);
    if (s != kOk) {
      note(kRefused);
      continue;
    }
    if (entry.packedSize < kBlockHeaderSize || UnpackedSizeOf(block) < 0 ||
        static_cast<uint32_t>(UnpackedSizeOf(block)) != entry.fileSize) {
      note(kDataMismatch);
      continue;
    }
    uint8_t* bytes = unpackedBuffer.Reserve(entry.fileSize);
    if (bytes == nullptr) {
      note(kOutOfMemory);
      continue;
    }
    int32_t unpacked = UnpackBlock(block, entry.packedSize, bytes, entry.fileSize);
    if (unpacked < 0 || static_cast<uint32_t>(unpacked) != entry.fileSize) {
      note(kDataMismatch);
      continue;
    }
    s = WriteMember(path, bytes, entry.fileSize);
    if (s == kFileIoFailed) {
      note(kFileIoFailed);
      break;
    }
    if (s != kOk) {
      note(s);
      continue;
    }
    list[filled++].Assign(path);
  }
  reader.Close();

  if (filled == 0) {
    delete[] list;
  } else {
    *written = list;
    *writtenCount = filled;
  }
  return status != kOk ? status : firstFailure;
}

}  // namespace qlpack
