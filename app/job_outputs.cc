// Output names of the jobs and the own-file test. See job_outputs.h.
#include "app/job_outputs.h"

#include <cstring>
#include <string>
#include <vector>

#include "archive/build.h"
#include "base/disk_file.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

// Works out where a job's results go and whether a chosen archive would land on one of the build's
// own files. Output names are edited on a copy of the input path and handed out only when the edit
// fits. The comparison asks the file system first, by device and inode, and falls back on path
// text for what does not exist yet.
constexpr char kSceneArchiveExtension[] = ".qlz";

// `path` made absolute against the current folder, with empty, "." and ".."
// components resolved in the text alone. Empty when the current folder is
// unknown.
std::string LexicalAbsolute(const char* path) {
  // With the current folder /w, "sub/../x" becomes "/w/sub/../x", splits into w, sub, .. and x,
  // and comes out as "/w/x".
  std::string text;
  if (path[0] != PathString::kSeparator) {
    std::vector<char> current(4096);
    if (!platform::GetCurrentFolder(current.data(), current.size())) return "";
    text = current.data();
    text += PathString::kSeparator;
  }
  text += path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(PathString::kSeparator, start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) {
    out += PathString::kSeparator;
    out += part;
  }
  return out.empty() ? std::string(1, PathString::kSeparator) : out;
}

// Device and inode of an existing path (links followed); false when it does
// not exist or cannot be examined.
bool Identity(const char* path, platform::PathInfo* info) {
  return platform::QueryPath(path, true, info) && info->kind != platform::PathKind::kMissing;
}

bool SameFolder(const std::string& a, const std::string& b) {
  platform::PathInfo ia;
  platform::PathInfo ib;
  if (Identity(a.c_str(), &ia) && Identity(b.c_str(), &ib)) {
    return ia.device == ib.device && ia.inode == ib.inode;
  }
  return a == b;
}

}  // namespace

Status SceneArchivePath(const PathString& scene, PathString* archive) {
  // Cleared first so that the failure returns below leave it empty; scene must therefore be a
  // different object from *archive.
  archive->Set("");
  const char* name = scene.FileName();
  if (name == nullptr) return kPathTooLong;
  std::string archiveName(name, static_cast<size_t>(FindExtension(name) - name));
  archiveName += kSceneArchiveExtension;
  PathString result(scene);
  if (result.ReplaceFileName(archiveName.c_str()) != kOk) return kPathTooLong;
  *archive = result;
  return kOk;
}

Status VersionListBeside(const PathString& archive, PathString* versionList) {
  PathString result(archive);
  result.StripFileName();
  if (result.IsEmpty() || result.ReplaceFileName(kVersionListName) != kOk) {
    versionList->Set("");
    return kPathTooLong;
  }
  *versionList = result;
  return kOk;
}

bool SameFile(const PathString& a, const PathString& b) {
  platform::PathInfo ia;
  platform::PathInfo ib;
  const bool aExists = Identity(a.CStr(), &ia);
  const bool bExists = Identity(b.CStr(), &ib);
  if (aExists && bExists) return ia.device == ib.device && ia.inode == ib.inode;
  const std::string na = LexicalAbsolute(a.CStr());
  const std::string nb = LexicalAbsolute(b.CStr());
  // Without the current folder a relative path cannot be placed, so only identical spelling counts
  // as a match.
  if (na.empty() || nb.empty()) return std::strcmp(a.CStr(), b.CStr()) == 0;
  const size_t sa = na.rfind(PathString::kSeparator);
  const size_t sb = nb.rfind(PathString::kSeparator);
  if (na.compare(sa + 1, std::string::npos, nb, sb + 1, std::string::npos) != 0) return false;
  // The separator stays on, so a file at the root has the folder "/" and not an empty path.
  return SameFolder(na.substr(0, sa + 1), nb.substr(0, sb + 1));
}

// The list is tried in order before the version list, and the first match wins. The result points
// into the arguments, so it is valid only as long as they are.
const PathString* OwnFileAt(const PathString& archive, const PathList& files,
                            const PathString& versionList) {
  for (int32_t i = 0; i < files.Count(); ++i) {
    if (SameFile(archive, *files.At(i))) return files.At(i);
  }
  return SameFile(archive, versionList) ? &versionList : nullptr;
}

}  // namespace qlpack
