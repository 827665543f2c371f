// PathString: one file-system path as a fixed 260-byte text that never
// allocates; '/' is the only separator. Arrays of it move as plain bytes.
// Does not normalise, resolve or validate paths. A value belongs to one
// thread at a time; Exists/IsDirectory ask the file system each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/status.h"

namespace qlpack {

// Invariants:
//  1. text_ is always NUL-terminated within its kCapacity bytes, so a path
//     holds at most kMaxLength (259) characters.
//  2. valid_ is 1 for every constructed object.
//  3. No operation writes outside text_; operations that would lengthen the
//     text beyond kMaxLength return kPathTooLong instead (Set truncates).
class PathString {
 public:
  static constexpr size_t kCapacity = 260;        // buffer, terminator included
  static constexpr size_t kMaxLength = kCapacity - 1;
  static constexpr size_t kSetLimit = 256;        // Set keeps at most this many
  static constexpr char kSeparator = '/';

  PathString();
  // Convenience: as the default constructor followed by Set(text).
  explicit PathString(const char* text);
  PathString(const PathString& other) = default;
  PathString& operator=(const PathString& other) = default;
  ~PathString() = default;

  // Replaces the text by other's text.
  void Assign(const PathString& other);

  // Null or "" gives an empty path; otherwise the text becomes `text` cut to
  // its first kSetLimit characters. Never fails.
  void Set(const char* text);

  const char* CStr() const { return text_; }
  // 1 for every constructed value (a debugging aid for stale copies).
  bool IsValid() const { return valid_ == 1; }
  size_t Length() const;
  bool IsEmpty() const { return text_[0] == '\0'; }

  // Points just past the last '/'. Null when the path ends with '/' or when
  // there is no '/' at all. A file in the root folder has a name: "/a.xml"
  // gives "a.xml".
  const char* FileName() const;

  // Keeps everything up to and including the last '/' (a file path becomes
  // its folder with a trailing '/'; "/a.xml" becomes "/"). Unchanged when
  // empty, when it already ends with '/', or when it holds no '/'.
  void StripFileName();

  // Null name: 0, nothing changes. Otherwise appends '/' unless the text
  // already ends with one, then the name; kPathTooLong (-44) when text plus
  // name would be 260 characters or more, the added '/' then stays.
  [[nodiscard]] Status AppendComponent(const char* name);

  // Empty path: as Set(name), 0. Otherwise cuts the text after its last '/'
  // (kPathTooLong and no change when there is none) and appends the name;
  // kPathTooLong, with the text left cut, when it would not fit.
  [[nodiscard]] Status ReplaceFileName(const char* name);

  // True when stat() succeeds on the path (a file or a folder; symbolic
  // links are followed).
  bool Exists() const;
  // True when stat() succeeds and reports a folder; false when the path
  // cannot be examined.
  bool IsDirectory() const;
  // True when stat() succeeds and reports neither a regular file nor a
  // folder: a FIFO, socket or device (symbolic links are followed).
  bool IsSpecialFile() const;

 private:
  uint8_t valid_;
  char text_[kCapacity];
};

// The folder part of `path` as a path of its own: everything up to and
// including the last '/' ("/d/f" gives "/d/", "/a" gives "/", and a path
// that ends in '/' names a folder and is its own folder part), or "" (the
// current folder) when the path holds no '/' ("a", ""). System calls that
// take a folder want "." for "".
PathString FolderOf(const PathString& path);

static_assert(sizeof(PathString) == 1 + PathString::kCapacity);
static_assert(std::is_trivially_copyable_v<PathString>);

}  // namespace qlpack
