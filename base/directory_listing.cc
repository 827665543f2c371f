// DirectoryListing: walks folders by making each the current folder, as the
// listing's callers expect the current folder to end at the listed folder.
// Names are read first and then taken in byte order, so that results do not
// depend on the order in which the file system happens to store them.
#include "base/directory_listing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/file_replacement.h"
#include "base/lists.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

int CompareNames(const void* a, const void* b) {
  return std::strcmp(static_cast<const PathString*>(a)->CStr(),
                     static_cast<const PathString*>(b)->CStr());
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

DirectoryListing::DirectoryListing() : first_(nullptr), all_extensions_(true) {}

DirectoryListing::~DirectoryListing() { Clear(); }

void DirectoryListing::Clear() {
  while (first_ != nullptr) {
    PathNode* next = first_->next_;
    delete first_;
    first_ = next;
  }
  too_long_count_ = 0;
  first_too_long_[0] = '\0';
  unread_count_ = 0;
  first_unread_[0] = '\0';
}

void DirectoryListing::NoteTooLong(const char* name) {
  if (too_long_count_++ > 0) return;
  char here[4096];
  if (!platform::GetCurrentFolder(here, sizeof here)) std::strcpy(here, "...");
  std::snprintf(first_too_long_, sizeof first_too_long_, "%s/%s", here, name);
}

void DirectoryListing::NoteUnread(const char* folder, const char* name) {
  if (unread_count_++ > 0) return;
  std::snprintf(first_unread_, sizeof first_unread_, "%s%s%s", folder, name != nullptr ? "/" : "",
                name != nullptr ? name : "");
}

bool DirectoryListing::Accepts(const char* name) const {
  if (all_extensions_) return true;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && EqualIgnoringCase(dot, extension_filter_.CStr());
}

Status DirectoryListing::ListFiles(const PathString& folder, const char* filter, bool recursive) {
  all_extensions_ = filter == nullptr || filter[0] == '\0' || EqualIgnoringCase(filter, "*.*");
  if (filter != nullptr) extension_filter_.Set(filter);
  if (!platform::SetCurrentFolder(folder.CStr())) {
    // A folder that is not there holds nothing to miss.
    platform::PathInfo there;
    if (platform::QueryPath(folder.CStr(), true, &there) &&
        there.kind != platform::PathKind::kMissing) {
      NoteUnread(folder.CStr(), nullptr);
    }
    return kOk;
  }
  Status status = kOk;
  platform::PathInfo top;
  const bool known = platform::QueryPath(".", false, &top) &&
                     top.kind == platform::PathKind::kDirectory;
  const Step step{top.device, top.inode, nullptr};
  (void)WalkCurrent(recursive, known ? &step : nullptr, &status);
  return status;
}

bool DirectoryListing::IsCurrent(const Step* step) {
  if (step == nullptr) return true;
  platform::PathInfo info;
  return platform::QueryPath(".", false, &info) && info.device == step->device &&
         info.inode == step->inode;
}

bool DirectoryListing::WalkCurrent(bool recursive, const Step* trail, Status* status) {
  char here[PathString::kCapacity];
  bool have_here = platform::GetCurrentFolder(here, sizeof here);

  PathList names;
  {
    platform::FolderReader reader;
    // An unreadable folder gives nothing from here, and is counted.
    if (!reader.Open(".")) {
      NoteUnread(have_here ? here : ".", nullptr);
      return true;
    }
    while (const char* name = reader.Next()) {
      if (std::strlen(name) > PathString::kSetLimit) continue;
      if (!names.Add(PathString(name))) {
        *status = kOutOfMemory;
        return false;
      }
    }
    if (reader.Failed()) NoteUnread(have_here ? here : ".", nullptr);
  }
  if (names.Count() > 1) {
    std::qsort(names.At(0), static_cast<size_t>(names.Count()), sizeof(PathString), CompareNames);
  }

  for (int32_t i = 0; i < names.Count(); ++i) {
    const char* name = names.At(i)->CStr();
    platform::PathInfo info;
    if (!platform::QueryPath(name, false, &info)) continue;
    if (info.kind == platform::PathKind::kMissing) continue;  // gone meanwhile
    if (info.kind == platform::PathKind::kSymbolicLink) {
      // Only a link to a regular file is listed: a link to a folder is not
      // walked (a loop would never end), and a dangling link or one to
      // anything else names no file.
      platform::PathInfo target;
      if (!platform::QueryPath(name, true, &target) ||
          target.kind != platform::PathKind::kFile) {
        continue;
      }
    } else if (info.kind == platform::PathKind::kOther) {
      continue;  // a FIFO, socket or device: reading it could block or never end
    } else if (info.kind == platform::PathKind::kDirectory) {
      if (!recursive) continue;
      // A folder that is one the walk is already in (mounted below itself,
      // or a file system that shows a loop) repeats files already listed,
      // under longer paths, and may never end.
      bool repeats = false;
      for (const Step* up = trail; up != nullptr && !repeats; up = up->parent) {
        repeats = up->device == info.device && up->inode == info.inode;
      }
      // Entered without following a link, so a folder swapped for a link to
      // somewhere else after the check above is not walked.
      if (repeats) continue;
      if (!platform::EnterFolderNoLinks(name)) {
        NoteUnread(have_here ? here : ".", name);
        continue;
      }
      // The folder entered, which may be another than the one looked at if
      // it was swapped meanwhile; the way back is checked against it.
      platform::PathInfo entered;
      if (platform::QueryPath(".", false, &entered)) info = entered;
      const Step step{info.device, info.inode, trail};
      bool go_on = WalkCurrent(recursive, &step, status);
      if (!platform::SetCurrentFolder("..") || !IsCurrent(trail)) {
        NoteUnread(have_here ? here : ".", name);
        return false;
      }
      if (!go_on) return false;
      continue;
    }
    if (!Accepts(name)) continue;
    // A writer's unfinished temporary file (or one a killed writer left) is
    // no content of the folder.
    if (IsReplacementName(name)) continue;
    // A folder whose own path does not fit cannot name its files.
    if (!have_here || here[0] != PathString::kSeparator) {
      NoteTooLong(name);
      continue;
    }
    PathNode* node = new (std::nothrow) PathNode;
    if (node == nullptr) {
      *status = kOutOfMemory;
      return false;
    }
    // The current folder is absolute. A path that would not fit is skipped
    // rather than cut short to the name of some other file.
    node->path_.Set("/");
    if (node->path_.AppendComponent(here + 1) != kOk ||
        node->path_.AppendComponent(name) != kOk) {
      delete node;
      NoteTooLong(name);
      continue;
    }
    node->next_ = first_;
    first_ = node;
  }
  return true;
}

}  // namespace qlpack
