// Archive extraction: walks the directory with the shared reader, decodes
// each member in memory and only then replaces its output file, so a member
// that does not decode leaves the folder as it was.
#include "archive/extract.h"

#include <new>

#include "archive/archive_format.h"
#include "archive/member_reader.h"
#include "base/disk_file.h"

namespace qlpack {
namespace {

// Type and creator codes of unpacked members (accepted, without effect here).
constexpr uint32_t kMemberTypeCode = 0x514C535Fu;     // 'QLS_'
constexpr uint32_t kMemberCreatorCode = 0x47516C6Au;  // 'GQlj'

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

}  // namespace

Status ExtractArchive(const PathString& archive, const PathString& folder, PathString** written,
                      int32_t* writtenCount) {
  *written = nullptr;
  *writtenCount = 0;
  MemberReader reader;
  Status status = reader.Open(archive);
  if (status != kOk) return status;
  const uint32_t count = reader.Count();
  PathString* list = nullptr;
  if (count > 0) {
    list = new (std::nothrow) PathString[count];
    if (list == nullptr) return kOutOfMemory;
  }
  int32_t filled = 0;
  Status firstFailure = kOk;
  auto note = [&firstFailure](Status s) {
    if (firstFailure == kOk) firstFailure = s;
  };

  for (uint32_t i = 0; i < count; ++i) {
    ArchiveEntry entry;
    if (reader.Next(&entry) != kOk) {
      note(kFileIoFailed);  // a cut directory or data area
      break;
    }
    if (entry.fileSize == 0) {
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
    Status s = reader.ReadBlock();
    if (s == kOutOfMemory) {
      note(kOutOfMemory);
      continue;
    }
    if (s == kNotPackedBlock) {
      status = kNotPackedBlock;
      break;
    }
    if (s != kOk) {
      note(kFileIoFailed);
      break;
    }
    PathString path;
    if (MemberOutputPath(folder, entry, archive, &path) != kOk) {
      note(kRefused);
      continue;
    }
    s = reader.DecodeBlock(nullptr);
    if (s != kOk) {
      note(s);
      continue;
    }
    s = WriteMember(path, reader.Bytes(), entry.fileSize);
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

const char* ExtractStatusName(Status status) {
  return status == kDataMismatch ? UnpackStatusName(status) : StatusName(status);
}

}  // namespace qlpack
