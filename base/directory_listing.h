// DirectoryListing: collects the full paths of the files in a folder,
// optionally in all its subfolders and optionally only those with a given
// extension. It walks by changing the process's current folder and leaves
// it at the listed folder. Not thread-safe: nothing else in the process may
// rely on the current folder while a listing runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// One result: a file's full path and the next (earlier found) result.
class PathNode {
 public:
  const PathString& Path() const { return path_; }
  const PathNode* Next() const { return next_; }

 private:
  friend class DirectoryListing;
  PathString path_;
  PathNode* next_ = nullptr;
};

// Invariants:
//  1. first_ heads a chain the listing owns; new paths go to the front, so
//     the chain runs from the last file found to the first.
//  2. After ListFiles the current folder is `folder` when it could be
//     entered and every return to a parent succeeded.
class DirectoryListing {
 public:
  DirectoryListing();
  virtual ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // Adds the files of `folder` (and of its subfolders when `recursive`)
  // to the chain. `filter` is an extension with its leading '.', compared
  // without regard to case; null, "" or "*.*" takes every file. Entries are
  // taken in byte order of their names within each folder. Only regular
  // files and symbolic links to regular files are listed: links to folders
  // are not walked, nor is a folder that is one of those it lies in (a
  // folder mounted below itself), and FIFOs, sockets, devices and dangling
  // links are left out. A file whose full
  // path would exceed PathString::kMaxLength is skipped and counted
  // (TooLongCount, FirstTooLong): no shorter path may stand for it, and
  // callers must not take the listing for all the folder holds. Returns 0, or
  // kOutOfMemory (-108) when a node cannot be had (the walk then stops,
  // returning to `folder` as it unwinds).
  [[nodiscard]] Status ListFiles(const PathString& folder, const char* filter, bool recursive);

  const PathNode* First() const { return first_; }
  // Files left out so far because their full path does not fit a
  // PathString, and the full path of the first of them ("" when none; cut
  // short beyond kTooLongShown characters).
  uint32_t TooLongCount() const { return too_long_count_; }
  const char* FirstTooLong() const { return first_too_long_; }
  // Folders whose files could not all be read so far: one that cannot be
  // entered or opened, one whose reading failed part way, and one after
  // which the walk could not return to its parent (the listing then ends
  // there). The full path of the first of them ("" when none). As with the
  // paths too long, callers must not take the listing for all the folder
  // holds while this is above 0.
  uint32_t UnreadCount() const { return unread_count_; }
  const char* FirstUnread() const { return first_unread_; }
  // Releases every node, front first, and forgets the files left out.
  void Clear();

  static constexpr size_t kTooLongShown = 1023;

 private:
  // One folder on the way from `folder` down to the one being walked.
  struct Step {
    uint64_t device;
    uint64_t inode;
    const Step* parent;
  };
  // Lists the current folder; `trail` is its own step, then those of the
  // folders above it (null when unknown). False when the walk must end.
  bool WalkCurrent(bool recursive, const Step* trail, Status* status);
  // Whether the current folder is the one `step` recorded (true when that
  // is unknown). A folder moved while it was walked has another parent,
  // and going on there would list files from outside the folder asked for.
  static bool IsCurrent(const Step* step);
  bool Accepts(const char* name) const;
  void NoteTooLong(const char* name);
  // Counts a folder not read whole: `folder`, then "/" and `name` when
  // `name` is given.
  void NoteUnread(const char* folder, const char* name);

  PathNode* first_;
  uint32_t too_long_count_ = 0;
  char first_too_long_[kTooLongShown + 1] = {};
  uint32_t unread_count_ = 0;
  char first_unread_[kTooLongShown + 1] = {};
  bool all_extensions_;
  PathString extension_filter_;
};

}  // namespace qlpack
