// FileReplacement: writes a file under a temporary name beside its final
// name and renames it over the final name only once it is complete and
// flushed to the disk, so the final name holds either the old file or the
// whole new one, even when the process is killed or the power fails. It does
// not decide whether replacing is allowed (the overwrite check does). One
// object per file, one thread at a time; temporary names differ per process
// and per object, so several writers may share a folder. The temporary
// file's path is internal and may be longer than a PathString holds, so a
// final name near that limit still has room for one beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/disk_file.h"
#include "base/path_string.h"
#include "base/status.h"
#include "platform/file_system.h"

namespace qlpack {

// States: idle -> Begin() -> writing -> Commit() -> idle (the new file has
// the final name) or Abandon()/a failed Commit/destruction -> idle (the
// temporary file is gone, the final name untouched).
// Invariants:
//  1. While writing, the temporary file exists beside the final name and is
//     held open with an exclusive lock, which is what tells
//     RemoveStaleReplacements that its writer is alive. Its bytes go only
//     through the handle it was created and locked with.
//  2. The final name changes only by one rename, made after the data was
//     flushed (fsync) and while the lock is still held.
//  3. A temporary name starts with ".~", ends with ".part" and holds no other
//     '.', so it never looks like an archive (".qlc", ".qlj", ".qlz") or a
//     scene (".qlx", ".xml"), whatever the final name. It is never longer
//     than the system allows one name to be.
//  4. File()'s path reads as the final name, so the failures it records
//     (LastFileError) name the file the user knows.
class FileReplacement {
 public:
  FileReplacement();
  // Abandons an unfinished file.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file for `target` and opens it for reading and
  // writing with a `bufferSize` write buffer. Returns 0, kFileIoFailed (-44)
  // when it cannot be created, or kPathTooLong (-44 too) when the temporary
  // file's path would not fit; on failure LastFileError() names `target`
  // and nothing is left behind. Until Commit only the owner may read or
  // write the temporary file.
  [[nodiscard]] Status Begin(const PathString& target, uint32_t bufferSize);

  // The open temporary file, while writing.
  DiskFile& File() { return file_; }
  bool IsWriting() const { return writing_; }
  // The temporary file's path: the final name's folder and a temporary
  // name, possibly longer than a PathString.
  const char* TemporaryPath() const { return temporary_; }

  // Gives the file the permission bits of the regular file it replaces (or
  // that a symbolic link there points to) with the owner's write bit, or,
  // replacing nothing, the bits it was made with (0666 less the umask);
  // flushes it to the disk and renames it over the final name, then closes
  // it. A symbolic link at the final name is itself replaced; the file it
  // points to is left as it was. Returns 0, or kFileIoFailed (-44) when
  // flushing or renaming fails: the temporary file is then removed and the
  // final name untouched.
  [[nodiscard]] Status Commit();

  // While writing: Commit takes the permission bits from the file at
  // `path` instead of the final name (for a file that is renamed once more,
  // over `path`, afterwards).
  void KeepPermissionsOf(const PathString& path) { permissions_of_.Assign(path); }

  // Closes and removes the temporary file; the final name stays as it was.
  void Abandon();

 private:
  // Notes the bits the new file was made with and keeps it to its owner
  // while it is written.
  void HideWhileWriting();
  // Gives the file the permission bits of the file at permissions_of_ (the
  // final name when empty), or when there is none the ones it was made with.
  void KeepPermissions();

  // A final path's folder part and one name, with the terminator.
  static constexpr size_t kTemporaryCapacity =
      PathString::kCapacity + platform::kMaxFileNameLength + 1;

  PathString target_;
  PathString permissions_of_;  // empty: the final name
  uint32_t new_permissions_;   // the bits the temporary file was made with
  char temporary_[kTemporaryCapacity];
  DiskFile file_;
  bool writing_;
};

// True when `name` (a file name without folder) has exactly the shape of
// the temporary names above: ".~" NAME "~" PID "-" SERIAL ".part" (decimal,
// NAME without '.') or ".~" PID "-" SERIAL ".part" (hexadecimal).
bool IsReplacementName(const char* name);

// Removes, from the folder `folder` ("" for the current one), the temporary
// files that writers killed before finishing left behind: those whose lock
// nobody holds. Files of live writers, in this process or another, stay.
// Errors are ignored; LastFileError() is left as it was.
void RemoveStaleReplacements(const PathString& folder);

}  // namespace qlpack
