// FileReplacement and the clean-up of what killed writers left. The lock
// held on a temporary file is released by the system when its process dies,
// so a temporary file whose lock can be had belongs to no live writer.
#include "base/file_replacement.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_error.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

constexpr char kPrefix[] = ".~";
constexpr char kSuffix[] = ".part";
// Attempts at a fresh temporary name when another writer or a clean-up got
// in the way between creating the file and locking it.
constexpr int kBeginAttempts = 8;

std::atomic<uint32_t> NextSerial{1};

// Writes into `temporary` (`capacity` bytes) the temporary path for
// `target`: the target's folder part, then ".~" + the final name with every
// '.' made '_' + "~" + process + "-" + serial + ".part"; a short
// ".~<process>-<serial>.part" (hexadecimal) when that name would be longer
// than the system allows a name to be. The path itself may be longer than a
// PathString holds. False only when it does not fit `capacity`.
bool TemporaryPathFor(const PathString& target, char* temporary, size_t capacity) {
  const unsigned pid = platform::CurrentProcessId();
  const unsigned serial = NextSerial.fetch_add(1);
  const char* name = target.FileName();
  const bool bare = name == nullptr;
  if (bare) name = target.CStr();
  const size_t folderLength = static_cast<size_t>(name - target.CStr());
  char mangled[PathString::kCapacity];
  std::snprintf(mangled, sizeof mangled, "%s", name);
  for (char* c = mangled; *c != '\0'; ++c) {
    if (*c == '.') *c = '_';
  }
  char temporaryName[platform::kMaxFileNameLength + 1];
  const int n = std::snprintf(temporaryName, sizeof temporaryName, "%s%s~%u-%u%s", kPrefix,
                              mangled, pid, serial, kSuffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof temporaryName) {
    std::snprintf(temporaryName, sizeof temporaryName, "%s%x-%x%s", kPrefix, pid, serial,
                  kSuffix);
  }
  const int written = std::snprintf(temporary, capacity, "%.*s%s", static_cast<int>(folderLength),
                                    target.CStr(), temporaryName);
  return written >= 0 && static_cast<size_t>(written) < capacity;
}

bool EndsWith(const char* text, const char* end) {
  const size_t length = std::strlen(text);
  const size_t tail = std::strlen(end);
  return length >= tail && std::strcmp(text + length - tail, end) == 0;
}

}  // namespace

FileReplacement::FileReplacement() : new_permissions_(0644), temporary_{}, writing_(false) {}

FileReplacement::~FileReplacement() { Abandon(); }

Status FileReplacement::Begin(const PathString& target, uint32_t bufferSize) {
  Abandon();
  target_.Assign(target);
  permissions_of_.Set("");
  Status status = kFileIoFailed;
  int error = 0;  // the reason the last attempt failed
  for (int attempt = 0; attempt < kBeginAttempts; ++attempt) {
    if (!TemporaryPathFor(target_, temporary_, sizeof temporary_)) {
      NoteFileError(FileOperation::kCreate, target_.CStr(), ENAMETOOLONG);
      return kPathTooLong;
    }
    // Created and locked on one handle: a file put at the temporary path
    // later (a link to some other file, say) is never written to.
    file_.Path().Assign(target_);  // invariant 4
    status = file_.CreateOpenPath(temporary_, bufferSize);
    if (status == kOk) {
      writing_ = true;
      HideWhileWriting();
      return kOk;
    }
    // A name in use, or a clean-up elsewhere that took the new, not yet
    // locked file for a killed writer's: take the next name. What is left
    // of that file is the clean-up's to remove.
    error = LastFileError().error;
    if (error != EEXIST && error != EWOULDBLOCK) return status;
  }
  NoteFileError(FileOperation::kCreate, target_.CStr(), error);
  return status;
}

Status FileReplacement::Commit() {
  if (!writing_) return kFileIoFailed;
  KeepPermissions();
  Status status = file_.Sync();
  if (status == kOk && !platform::RenameFile(temporary_, target_.CStr())) {
    NoteFileError(FileOperation::kReplace, target_.CStr(), errno);
    status = kFileIoFailed;
  }
  if (status != kOk) {
    Abandon();
    return status;
  }
  writing_ = false;
  // Data and name are on the disk; what Close adds cannot fail the file.
  (void)file_.Close();
  const PathString folder = FolderOf(target_);
  (void)platform::SyncFolder(folder.IsEmpty() ? "." : folder.CStr());
  return kOk;
}

void FileReplacement::HideWhileWriting() {
  // The bits a new file gets here (0666 less the umask) are what it keeps
  // when it replaces nothing; until it is complete only its owner may read
  // it, so the content of a private file it replaces is never open to
  // others under the temporary name.
  platform::PathInfo made;
  new_permissions_ = 0644;
  if (platform::QueryPath(temporary_, false, &made) && made.kind == platform::PathKind::kFile) {
    new_permissions_ = made.permissions & 0777;
  }
  const FileErrorDetail kept = LastFileError();
  if (file_.SetPermissions(new_permissions_ & 0700) != kOk) {
    NoteFileError(kept.operation, kept.path, kept.error);
  }
}

void FileReplacement::KeepPermissions() {
  const PathString& from = permissions_of_.IsEmpty() ? target_ : permissions_of_;
  platform::PathInfo old;
  uint32_t bits = new_permissions_;
  // A link's file counts: a private file stays private when the link to it
  // is replaced. The owner may write the new file, as a file created anew
  // may be; the set-id and sticky bits are not carried over to new content.
  // A file system without permissions keeps its own rule: that is no reason
  // to lose the new file, so a refusal is passed over.
  if (platform::QueryPath(from.CStr(), true, &old) && old.kind == platform::PathKind::kFile) {
    bits = (old.permissions & 0777) | 0200;
  }
  const FileErrorDetail kept = LastFileError();
  if (file_.SetPermissions(bits) != kOk) {
    NoteFileError(kept.operation, kept.path, kept.error);
  }
}

void FileReplacement::Abandon() {
  if (!writing_) return;
  writing_ = false;
  // Removed while still locked, so no clean-up elsewhere can mistake it.
  (void)platform::DeleteFile(temporary_);
  file_.Drop();
}

bool IsReplacementName(const char* name) {
  const size_t length = std::strlen(name);
  const size_t prefix = sizeof kPrefix - 1;
  const size_t suffix = sizeof kSuffix - 1;
  if (length <= prefix + suffix || std::strncmp(name, kPrefix, prefix) != 0 ||
      !EndsWith(name, kSuffix)) {
    return false;
  }
  // Between prefix and suffix: "NAME~PID-SERIAL" in decimal (NAME holds no
  // '.'), or the short "PID-SERIAL" in hexadecimal. Only a name of exactly
  // that shape is taken for a writer's, so that a user's ".~draft.part" is
  // neither skipped by listings nor removed as stale.
  const std::string middle(name + prefix, length - prefix - suffix);
  if (middle.find('.') != std::string::npos) return false;
  const auto numbers = [](const std::string& text, const char* digits) {
    const size_t dash = text.find('-');
    return dash != std::string::npos && dash > 0 && dash + 1 < text.size() &&
           text.find_first_not_of(digits) == dash &&
           text.find_first_not_of(digits, dash + 1) == std::string::npos;
  };
  const size_t tilde = middle.rfind('~');
  if (tilde == std::string::npos) return numbers(middle, "0123456789abcdef");
  return tilde > 0 && numbers(middle.substr(tilde + 1), "0123456789");
}

void RemoveStaleReplacements(const PathString& folder) {
  const FileErrorDetail kept = LastFileError();
  platform::FolderReader reader;
  if (reader.Open(folder.IsEmpty() ? "." : folder.CStr())) {
    while (const char* name = reader.Next()) {
      if (!IsReplacementName(name)) continue;
      // Such a path may be longer than a PathString, as the writer's was.
      char path[PathString::kCapacity + platform::kMaxFileNameLength + 1];
      const char* separator =
          folder.IsEmpty() || folder.CStr()[folder.Length() - 1] == PathString::kSeparator ? ""
                                                                                           : "/";
      const int n = std::snprintf(path, sizeof path, "%s%s%s", folder.CStr(), separator, name);
      if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
      platform::PathInfo info;
      if (!platform::QueryPath(path, false, &info) || info.kind != platform::PathKind::kFile) {
        continue;
      }
      DiskFile stale;
      if (stale.OpenPath(path, DiskFile::kReadWrite, 0) != kOk) continue;  // its writer lives
      (void)platform::DeleteFile(path);
      stale.Drop();
    }
  }
  NoteFileError(kept.operation, kept.path, kept.error);
}

}  // namespace qlpack
