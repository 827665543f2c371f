// Archive extraction: walks the directory with the shared reader, decodes
// each member in memory and only then writes it, under a temporary name
// beside its output file that takes the output's name once the member is
// whole on the disk, so a member that does not decode, fails to write or is
// cut short by a crash leaves the folder as it was.
#include "archive/extract.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "archive/archive_format.h"
#include "archive/member_reader.h"
#include "base/disk_file.h"
#include "base/file_error.h"
#include "base/file_replacement.h"
#include "base/printable_text.h"

namespace qlpack {
namespace {

thread_local char FailureText[512] = "";

void SetFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(FailureText, sizeof FailureText, format, args);
  va_end(args);
}

void SetFileFailure() { DescribeLastFileError(FailureText, sizeof FailureText); }

// Replaces whatever file is at `path` with `size` bytes of `data`, through
// a temporary file that takes the name only when complete; until then the
// old file stays. Returns 0, kRefused when the file cannot be put there (its
// temporary file cannot be created, or the name cannot be replaced), or
// kFileIoFailed when writing fails (a full disk); nothing changes at `path`
// on failure, and LastFileError() tells why.
Status WriteMember(const PathString& path, const uint8_t* data, uint32_t size) {
  FileReplacement file;
  if (file.Begin(path, DiskFile::kDefaultBufferSize) != kOk) return kRefused;
  uint32_t count = size;
  if (size > 0 && file.File().Write(data, &count) != kOk) return kFileIoFailed;
  if (file.Commit() != kOk) {
    return LastFileError().operation == FileOperation::kReplace ? kRefused : kFileIoFailed;
  }
  return kOk;
}

// Room for a member's name as messages show it: every byte of its field
// escaped, and the terminator.
constexpr size_t kShownNameCapacity = 4 * kEntryNameSize + 1;

// A member's name as messages show it, into `out` (kShownNameCapacity
// bytes): its raw 32-byte field up to its NUL, with the bytes that would
// steer a terminal written as \xNN, as every message that names a file from
// an archive shows it. Allocates nothing, so it serves the out-of-memory
// message too.
const char* ShownName(const ArchiveEntry& entry, char* out) {
  PrintableNameInto(out, kShownNameCapacity, entry.name, kEntryNameSize);
  return out;
}

void UnusableName(const ArchiveEntry& entry, const PathString& archive, Status status) {
  char name[kShownNameCapacity];
  ShownName(entry, name);
  if (status == kPathTooLong) {
    SetFailure("member '%s' of %s: its path in the folder would be too long", name,
               archive.CStr());
  } else if (MemberNameIsSafe(entry.name)) {
    SetFailure("member '%s' of %s: it would replace the archive itself (skipped)", name,
               archive.CStr());
  } else {
    SetFailure("member '%s' of %s: its name is not safe to unpack (skipped)", name,
               archive.CStr());
  }
}

void Damaged(const ArchiveEntry& entry, const PathString& archive, const char* what) {
  char name[kShownNameCapacity];
  SetFailure("member '%s' of %s %s: the archive is damaged", ShownName(entry, name),
             archive.CStr(), what);
}

void OutOfMemory(const ArchiveEntry& entry) {
  char name[kShownNameCapacity];
  SetFailure("not enough memory to unpack member '%s'", ShownName(entry, name));
}

}  // namespace

Status ExtractArchive(const PathString& archive, const PathString& folder, PathString** written,
                      int32_t* writtenCount) {
  *written = nullptr;
  *writtenCount = 0;
  FailureText[0] = '\0';
  MemberReader reader;
  Status status = reader.Open(archive);
  if (status != kOk) {
    DescribeReaderFailure(status, archive, FailureText, sizeof FailureText);
    return status;
  }
  const uint32_t count = reader.Count();
  PathString* list = nullptr;
  if (count > 0) {
    list = new (std::nothrow) PathString[count];
    if (list == nullptr) {
      SetFailure("not enough memory to unpack %s", archive.CStr());
      return kOutOfMemory;
    }
  }
  // What killed unpacks left in the folder goes first.
  RemoveStaleReplacements(folder);
  int32_t filled = 0;
  Status firstFailure = kOk;
  // Keeps the first failure's status, and its text as the function's last
  // one (`why` is called only for the first).
  auto note = [&firstFailure](Status s, auto why) {
    if (firstFailure != kOk) return;
    firstFailure = s;
    why();
  };
  auto fileFailure = [] { SetFileFailure(); };
  // A read that failed, or found the archive cut short (no system error).
  auto readFailure = [&archive] {
    if (LastFileError().operation == FileOperation::kNone) {
      SetFailure("cannot read %s: it ended early", archive.CStr());
    } else {
      SetFileFailure();
    }
  };

  for (uint32_t i = 0; i < count; ++i) {
    ArchiveEntry entry;
    ClearFileError();
    if (reader.Next(&entry) != kOk) {
      note(kFileIoFailed, readFailure);  // a cut directory or data area
      break;
    }
    if (entry.fileSize == 0) {
      PathString path;
      Status s = MemberOutputPath(folder, entry, archive, &path);
      if (s != kOk) {
        note(kRefused, [&] { UnusableName(entry, archive, s); });
        continue;
      }
      s = WriteMember(path, nullptr, 0);
      if (s == kOk) {
        list[filled++].Assign(path);
      } else {
        note(kRefused, fileFailure);
      }
      continue;
    }
    ClearFileError();
    Status s = reader.ReadBlock();
    if (s == kOutOfMemory) {
      note(kOutOfMemory, [&] { OutOfMemory(entry); });
      continue;
    }
    if (s == kNotPackedBlock) {
      status = kNotPackedBlock;
      if (firstFailure == kOk) Damaged(entry, archive, "is not a packed block");
      break;
    }
    if (s != kOk) {
      note(kFileIoFailed, readFailure);
      break;
    }
    PathString path;
    s = MemberOutputPath(folder, entry, archive, &path);
    if (s != kOk) {
      note(kRefused, [&] { UnusableName(entry, archive, s); });
      continue;
    }
    s = reader.DecodeBlock(nullptr);
    if (s != kOk) {
      note(s, [&] {
        if (s == kOutOfMemory) {
          OutOfMemory(entry);
        } else {
          Damaged(entry, archive, "does not unpack");
        }
      });
      continue;
    }
    s = WriteMember(path, reader.Bytes(), entry.fileSize);
    if (s == kFileIoFailed) {
      note(kFileIoFailed, fileFailure);
      break;
    }
    if (s != kOk) {
      note(s, fileFailure);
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

const char* LastExtractError() { return FailureText; }

}  // namespace qlpack
