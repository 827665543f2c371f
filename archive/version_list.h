// The component version list "UpdateVersionList_v2.txt": taken (locked)
// at the start of a component build, given one section per reported
// fragment, and replaced whole at the end. Format: docs/version_list.md.
// One object per build, one thread; the lock works between processes.
#pragma once

#include <cstdint>

#include "base/path_string.h"
#include "base/status.h"
#include "platform/file_system.h"

namespace qlpack {

class DiskFile;
class IniDocument;

inline constexpr uint32_t kVersionListWaitMs = 10000;   // give up after
inline constexpr uint32_t kVersionListRetryMs = 500;    // try again every

// States: idle -> Take() -> taken -> WriteBack() or Release() -> idle.
// Invariants:
//  1. While taken, the list's folder is locked (an advisory lock on the
//     folder itself, not on any file in it): that is the lock that makes
//     other builds wait, whether or not a list exists yet.
//  2. While taken and a list exists, that file is held open for reading and
//     writing, shared for reading only, and the held file is the one at the
//     path: readers and older writers that lock the list itself wait too.
//  3. The file at the path is only ever replaced by a rename of a complete
//     new list written beside it, while the locks are held; nothing else
//     ever creates a file at the path, so a crash never leaves an empty list.
//  4. Release and destruction leave the file unchanged.
class VersionList {
 public:
  VersionList();
  ~VersionList();
  VersionList(const VersionList&) = delete;
  VersionList& operator=(const VersionList&) = delete;

  // Takes the list at `path`: locks its folder and opens the list (when one
  // exists) in the locking mode, retrying every 500 ms until `waitMs` have
  // passed, and loads its content (an unreadable or malformed list counts as
  // empty or partly read; a missing one as empty). A file that was replaced
  // while being opened is let go and the new one taken.
  // Returns 0, kFileOpenFailed (-41) when the list stays taken by another
  // build (LastFileError() then tells "lock" and the list's path), or
  // kOutOfMemory (-108).
  [[nodiscard]] Status Take(const PathString& path, uint32_t waitMs = kVersionListWaitMs);

  // Records the library at `library` (registering it to learn its
  // fragments): one section per fragment, its four keys set in place. A
  // fragment whose name holds '[', ']', '=' or a control character is
  // skipped, and the whole library when its member or archive name holds a
  // control character, each with a line on standard error.
  // Returns 0 or kOutOfMemory (-108).
  [[nodiscard]] Status Record(const PathString& library, const char* memberName,
                              uint32_t version, const char* archiveName);

  // Writes the list beside the old one and renames it over the old one while
  // the lock is held, then releases the lock. Returns 0, or the write's
  // status (-44 or -41), in which case the old list stays whole.
  [[nodiscard]] Status WriteBack();

  // Drops the document and releases the lock, leaving the file unchanged.
  void Release();

  bool IsTaken() const { return document_ != nullptr; }
  // The document being built (null when idle), for inspection.
  IniDocument* Document() { return document_; }

 private:
  // Removes a complete new list that a killed writer left beside the list
  // (only called with the folder lock held).
  void RemoveLeftoverNewList() const;

  PathString path_;
  DiskFile* file_;          // the held list file while taken
  IniDocument* document_;   // non-null while taken
  platform::FileHandle folder_lock_;  // the locked folder while taken
};

}  // namespace qlpack
