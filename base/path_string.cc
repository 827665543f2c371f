// PathString operations. Every lengthening operation checks the 259
// character limit before it writes.
#include "base/path_string.h"

#include <cstring>

#include "platform/file_system.h"

namespace qlpack {

PathString::PathString() : valid_(1) { text_[0] = '\0'; }

PathString::PathString(const char* text) : PathString() { Set(text); }

// Copies just the text and its NUL, so bytes beyond them keep their old content. The self check is
// needed because memcpy must not be given overlapping ranges.
void PathString::Assign(const PathString& other) {
  if (&other != this) std::memcpy(text_, other.text_, other.Length() + 1);
}

void PathString::Set(const char* text) {
  if (text == nullptr) {
    text_[0] = '\0';
    return;
  }
  // Longer text is cut at kSetLimit without any report. memmove allows `text` to point into this
  // object's own buffer.
  size_t n = strnlen(text, kSetLimit);
  std::memmove(text_, text, n);
  text_[n] = '\0';
}

size_t PathString::Length() const { return strnlen(text_, kCapacity - 1); }

// Null when there is no separator or nothing follows the last one: both "a.xml" and "/dir/" give
// null. The result points into text_, so changing the path changes it too.
const char* PathString::FileName() const {
  const char* slash = std::strrchr(text_, kSeparator);
  if (slash == nullptr || slash[1] == '\0') return nullptr;
  return slash + 1;  // "/a.xml" lies in the root folder and is named a.xml
}

void PathString::StripFileName() {
  char* slash = std::strrchr(text_, kSeparator);
  if (slash == nullptr) return;  // also covers ""
  slash[1] = '\0';  // a trailing '/' leaves the text as it was
}

PathString FolderOf(const PathString& path) {
  PathString folder(path);
  // StripFileName leaves a text without a separator alone, so "a.xml" needs this case to give ""
  // as its folder; "/d/a.xml" gives "/d/".
  if (std::strchr(path.CStr(), PathString::kSeparator) == nullptr) {
    folder.Set("");
  } else {
    folder.StripFileName();
  }
  return folder;
}

Status PathString::AppendComponent(const char* name) {
  if (name == nullptr) return kOk;
  size_t length = Length();
  // An empty path gets a separator too: "" plus "b" becomes "/b", while "/a/" plus "b" gains no
  // second one.
  if (length == 0 || text_[length - 1] != kSeparator) {
    if (length + 1 >= kCapacity) return kPathTooLong;
    text_[length++] = kSeparator;
    text_[length] = '\0';
  }
  size_t name_length = std::strlen(name);
  // Equality is refused because the NUL needs the last byte.
  if (length + name_length >= kCapacity) return kPathTooLong;
  std::memmove(text_ + length, name, name_length + 1);
  return kOk;
}

Status PathString::ReplaceFileName(const char* name) {
  // An empty path takes the name through Set, which cuts a long name instead of returning
  // kPathTooLong.
  if (text_[0] == '\0') {
    Set(name);
    return kOk;
  }
  char* slash = std::strrchr(text_, kSeparator);
  // A non-empty path without a separator is refused with this status whatever its length.
  if (slash == nullptr) return kPathTooLong;
  slash[1] = '\0';
  if (name == nullptr) return kOk;
  size_t length = static_cast<size_t>(slash + 1 - text_);
  size_t name_length = std::strlen(name);
  if (length + name_length >= kCapacity) return kPathTooLong;
  std::memmove(text_ + length, name, name_length + 1);
  return kOk;
}

// A failed query gives false, just as a missing path does.
bool PathString::Exists() const {
  platform::PathInfo info;
  return platform::QueryPath(text_, true, &info) && info.kind != platform::PathKind::kMissing;
}

bool PathString::IsDirectory() const {
  platform::PathInfo info;
  return platform::QueryPath(text_, true, &info) && info.kind == platform::PathKind::kDirectory;
}

bool PathString::IsSpecialFile() const {
  platform::PathInfo info;
  return platform::QueryPath(text_, true, &info) && info.kind == platform::PathKind::kOther;
}

}  // namespace qlpack
