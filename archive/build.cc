// Archive building: pre-checks the whole list, then writes the header, each
// member's block at the data position and its entry at the directory
// position as the member packer hands them back in order, checking every
// write; keeps the version list for components.
#include "archive/build.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "archive/archive_format.h"
#include "archive/library_version.h"
#include "archive/version_list.h"
#include "base/disk_file.h"
#include "base/file_error.h"
#include "base/file_replacement.h"

namespace qlpack {
namespace {

constexpr uint32_t kVersionSuffixLength = 9;  // "_" and eight hex digits

const char* const kSpecialLibraries[] = {"QlsCLib.dll", "AxQuillon.dll", "NPQuillon3.dll",
                                         "PartBroker.dll"};

char LastError[1024] = "";  // room for two full paths
bool MemberChecksums = false;

void SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(LastError, sizeof LastError, format, args);
  va_end(args);
}

// The latest recorded file failure as the build's error ("cannot write
// /data/a.qlj: No space left on device"), after `context` when given.
void SetFileError(const char* context = "") {
  char reason[768];
  DescribeLastFileError(reason, sizeof reason);
  SetError("%s%s", context, reason);
}

// The file name part of a path; a path without a folder is its own name.
const char* NameOf(const PathString& path) {
  const char* name = path.FileName();
  if (name != nullptr) return name;
  return std::strchr(path.CStr(), PathString::kSeparator) == nullptr ? path.CStr() : nullptr;
}

bool HasDllExtension(const char* name) { return strcasecmp(FindExtension(name), ".dll") == 0; }

Status WriteAt(DiskFile& file, uint64_t offset, const void* data, uint32_t size) {
  if (SeekArchive(file, offset) != kOk) return kFileIoFailed;
  uint32_t count = size;
  if (file.Write(data, &count) != kOk) return kFileIoFailed;
  return kOk;
}

// Two members of one name would be unpacked one over the other, and so
// would names that differ only in letter case on a reader whose file system
// ignores case: the later input would silently replace the earlier one. The
// names compared are the members' (a special library's carries its version,
// so two versions of one library may both be held). Called once CheckList
// has found every name fit for an archive.
Status CheckNamesDiffer(const PathList& files) {
  static_assert(kMaxArchiveEntries * kEntryNameSize <= 16384, "the names stay on the stack");
  char names[kMaxArchiveEntries][kEntryNameSize];
  for (int32_t i = 0; i < files.Count(); ++i) {
    const PathString& path = *files.At(i);
    const char* name = NameOf(path);
    const uint32_t version = IsSpecialLibrary(name) ? GetLibraryVersion(path) : 0;
    if (MakeMemberName(name, version, names[i], kEntryNameSize) != kOk) {
      SetError("The file name '%s' is too long for an archive.", name);
      return kRefused;
    }
    for (int32_t j = 0; j < i; ++j) {
      if (strcasecmp(names[i], names[j]) != 0) continue;
      SetError("The files '%s' and '%s' would both be the member '%s' (letter case aside); "
               "an archive can hold only one of them.",
               files.At(j)->CStr(), path.CStr(), names[i]);
      return kRefused;
    }
  }
  return kOk;
}

// Checks what would make the archive unreadable before anything is written.
Status CheckList(const PathList& files) {
  if (files.Count() > static_cast<int32_t>(kMaxArchiveEntries)) {
    SetError("An archive holds at most %u files; %d were given.", kMaxArchiveEntries,
             files.Count());
    return kRefused;
  }
  for (int32_t i = 0; i < files.Count(); ++i) {
    const PathString& path = *files.At(i);
    const char* name = NameOf(path);
    if (name == nullptr || name[0] == '\0') {
      SetError("The path '%s' names no file.", path.CStr());
      return kRefused;
    }
    if (std::strpbrk(name, "\\:") != nullptr) {
      SetError("The file name '%s' cannot be stored in an archive ('\\' and ':' are not "
               "allowed).",
               name);
      return kRefused;
    }
    // Unpacking refuses such a member (the next write in its folder would
    // take it for a file a killed run left), so it is not stored either.
    if (IsReplacementName(name)) {
      SetError("The file name '%s' is that of an unfinished file of this program and cannot be "
               "stored in an archive.",
               name);
      return kRefused;
    }
    size_t length = std::strlen(name) + (IsSpecialLibrary(name) ? kVersionSuffixLength : 0);
    if (length > kEntryMaxNameLength) {
      SetError("The file name '%s' is too long for an archive (at most %u characters%s).", name,
               kEntryMaxNameLength, IsSpecialLibrary(name) ? " with its version" : "");
      return kRefused;
    }
    DiskFile file(path);
    uint32_t size = file.Size();
    if (size == 0xFFFFFFFFu) {
      SetError("The file '%s' is too large for an archive (4 GiB or more).", path.CStr());
      return kRefused;
    }
  }
  return CheckNamesDiffer(files);
}

// The archive is written under a temporary name beside its final one and
// takes the final name only when complete (FileReplacement), so a build that
// fails, is stopped or is killed leaves an existing archive as it was.
constexpr uint32_t kArchiveBufferSize = DiskFile::kDefaultBufferSize;

// Builds the archive of `files`; with `packed`, the one member of `files`
// comes packed already and `progress` is not used.
Status Build(const PathList& files, const PathString& archive, const PathString& versionList,
             bool updateVersionList, BuildProgress progress, const PackedMember* packed) {
  Status status = CheckList(files);
  if (status != kOk) return status;

  VersionList list;
  if (updateVersionList) {
    status = list.Take(versionList);
    if (status != kOk) {
      const bool held = LastFileError().operation == FileOperation::kLock;
      SetFileError(held ? "Another build holds the version list: " : "");
      return status;
    }
  }
  const char* archiveName = NameOf(archive);
  if (archiveName == nullptr) {
    SetError("The path '%s' names no archive file.", archive.CStr());
    return kRefused;
  }
  // What killed builds left here goes first; an existing archive stays
  // until the new one replaces it.
  RemoveStaleReplacements(FolderOf(archive));
  FileReplacement output;
  status = output.Begin(archive, kArchiveBufferSize);
  if (status != kOk) {
    SetFileError();
    return status;
  }
  const uint32_t count = static_cast<uint32_t>(files.Count());
  uint8_t header[kArchiveHeaderSize];
  EncodeArchiveHeader(ArchiveHeader{count, kArchiveHeaderSize, 0}, header);
  if (WriteAt(output.File(), 0, header, sizeof header) != kOk) {
    SetFileError();
    return kFileIoFailed;
  }
  uint64_t directory = kArchiveHeaderSize;
  uint64_t data = kArchiveHeaderSize + static_cast<uint64_t>(kEntrySizeKind0) * count;

  // Members arrive packed, in list order; each is written at the data
  // position and its entry at the directory position.
  const MemberWriter writeMember = [&](int32_t index, const PackedMember& member) -> Status {
    if (member.status != kOk) {
      SetError("%s", member.error);
      return member.status;
    }
    const PathString& path = *files.At(index);
    ArchiveEntry entry;
    std::memset(&entry, 0, sizeof entry);
    const char* name = NameOf(path);
    const uint32_t version = GetLibraryVersion(path);
    Status written = MakeMemberName(name, version, entry.name, kEntryNameSize);
    if (written != kOk) {  // CheckList has ruled this out; kept for safety
      SetError("The file name '%s' is too long for an archive.", name);
      return written;
    }
    if (member.length > 0) {
      if (WriteAt(output.File(), data, member.block, member.length) != kOk) {
        SetFileError();
        return kFileIoFailed;
      }
      data += member.length;
      entry.packedSize = member.length;
      entry.fileSize = member.fileSize;
    }
    uint8_t record[kEntrySizeKind0];
    EncodeArchiveEntry(entry, record);
    if (WriteAt(output.File(), directory, record, sizeof record) != kOk) {
      SetFileError();
      return kFileIoFailed;
    }
    directory += kEntrySizeKind0;
    if (updateVersionList && HasDllExtension(name)) {
      written = list.Record(path, entry.name, version, archiveName);
      if (written != kOk) {
        SetError("There is not enough memory to record '%s' in the version list.", name);
        return written;
      }
    }
    return kOk;
  };
  std::string memberError;
  MemberPackLimits limits;
  limits.checksums = MemberChecksums;
  status = packed != nullptr ? writeMember(0, *packed)
                             : PackMembers(files, progress, writeMember, limits, &memberError);
  if (status != kOk) {
    if (!memberError.empty()) SetError("%s", memberError.c_str());
    return status;
  }
  status = output.Commit();
  if (status != kOk) {
    SetFileError();
    return kFileIoFailed;
  }
  if (updateVersionList) {
    status = list.WriteBack();
    if (status != kOk) {
      char reason[512];
      DescribeLastFileError(reason, sizeof reason, "write failed");
      SetError("The archive is complete, but the version list '%s' cannot be written "
               "(%s); it was left as it was.",
               versionList.CStr(), reason);
      return status;
    }
  }
  return kOk;
}

}  // namespace

bool IsSpecialLibrary(const char* name) {
  if (name == nullptr) return false;
  for (const char* special : kSpecialLibraries) {
    if (strcasecmp(name, special) == 0) return true;
  }
  return false;
}

Status MakeMemberName(const char* name, uint32_t version, char* out, uint32_t capacity) {
  if (capacity == 0) return kRefused;
  out[0] = '\0';
  if (name == nullptr) return kRefused;
  size_t length = std::strlen(name);
  if (!IsSpecialLibrary(name)) {
    if (length + 1 > capacity) return kRefused;
    std::memcpy(out, name, length + 1);
    return kOk;
  }
  // Special names always have an extension (".dll"): it starts at the last '.'.
  const char* dot = std::strrchr(name, '.');
  int stem = static_cast<int>(dot - name);
  int written = std::snprintf(out, capacity, "%.*s_%08X%s", stem, name,
                              static_cast<unsigned>(version), dot);
  if (written < 0 || static_cast<uint32_t>(written) + 1 > capacity) {
    out[0] = '\0';
    return kRefused;
  }
  return kOk;
}

Status BuildArchive(const PathList& files, const PathString& archive,
                    const PathString& versionList, bool updateVersionList,
                    BuildProgress progress) {
  LastError[0] = '\0';
  Status status = Build(files, archive, versionList, updateVersionList, progress, nullptr);
  if (status == kOk) LastError[0] = '\0';
  return status;
}

Status CheckArchiveFiles(const PathList& files) {
  LastError[0] = '\0';
  return CheckList(files);
}

Status PackSingleFile(const PathString& path, const PathString* extras, int32_t extraCount,
                      BuildProgress progress) {
  LastError[0] = '\0';
  const char* name = NameOf(path);
  if (name == nullptr || name[0] == '\0') {
    SetError("The path '%s' names no file.", path.CStr());
    return kRefused;
  }
  const char* extension = FindExtension(name);
  bool scene = strcasecmp(extension, ".xml") == 0 || strcasecmp(extension, ".qlx") == 0;
  char archiveName[PathString::kCapacity];
  int written = std::snprintf(archiveName, sizeof archiveName, "%.*s%s",
                              static_cast<int>(extension - name), name,
                              scene ? ".qlz" : "_Win.qlj");
  if (written < 0 || static_cast<size_t>(written) >= sizeof archiveName) {
    SetError("The archive name for '%s' is too long.", path.CStr());
    return kPathTooLong;
  }
  PathString archive(path);
  PathString versionList(path);
  bool bare = name == path.CStr();
  if (bare) {
    archive.Set(archiveName);
    versionList.Set(kVersionListName);
  } else if (archive.ReplaceFileName(archiveName) != kOk ||
             versionList.ReplaceFileName(kVersionListName) != kOk) {
    SetError("The archive path for '%s' is too long.", path.CStr());
    return kPathTooLong;
  }
  PathList list;
  bool added = list.Add(path);
  for (int32_t i = 0; added && i < extraCount; ++i) added = list.Add(extras[i]);
  if (!added) {
    SetError("There is not enough memory to list the files.");
    return kOutOfMemory;
  }
  return BuildArchive(list, archive, versionList, !scene, progress);
}

void SetMemberChecksums(bool on) { MemberChecksums = on; }

void BuildSingleArchives(const PathList& files, const PathString* archives, Status* statuses,
                         std::string* errors, BuildProgress progress) {
  const int32_t count = files.Count();
  for (int32_t i = 0; i < count; ++i) {
    statuses[i] = kRefused;
    errors[i] = "Packing was stopped.";
  }
  // Each archive is written whole as its member comes back, in list order.
  const MemberWriter writeArchive = [&](int32_t index, const PackedMember& member) -> Status {
    LastError[0] = '\0';
    Status status = member.status;
    if (status != kOk) {
      SetError("%s", member.error);
    } else {
      PathList one;
      if (!one.Add(*files.At(index))) {
        SetError("There is not enough memory to list the files.");
        status = kOutOfMemory;
      } else {
        status = Build(one, archives[index], archives[index], false, nullptr, &member);
      }
    }
    statuses[index] = status;
    errors[index] = status == kOk ? "" : LastError;
    return kOk;  // the other archives go on
  };
  MemberPackLimits limits;
  limits.checksums = MemberChecksums;
  std::string error;
  (void)PackMembers(files, progress, writeArchive, limits, &error);
  LastError[0] = '\0';
}

const char* LastBuildError() { return LastError; }

}  // namespace qlpack
