// The files a batch's jobs write, named by one rule wherever they are asked
// about and wherever they are written, and the test whether a chosen archive
// would be one of the build's own files. Asks the file system (stat) but
// changes nothing on disk.
// User-interface thread; reads the process's current folder.
#pragma once

#include "base/lists.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// The archive a scene file is packed into: its name with the extension (from
// the last dot of the name on) replaced by ".qlz", beside it. Every name the
// driver takes for a scene (it holds ".xml" or ".qlx") goes this way, so
// notes.xml.txt gives notes.xml.qlz and never a component archive.
// Returns 0; kPathTooLong (-44) when the path has no file name or the result
// does not fit (*archive is then empty).
[[nodiscard]] Status SceneArchivePath(const PathString& scene, PathString* archive);

// The version list kept beside `archive`: UpdateVersionList_v2.txt in the
// archive's folder. Returns 0, or kPathTooLong (-44) when it does not fit or
// `archive` names no folder.
[[nodiscard]] Status VersionListBeside(const PathString& archive, PathString* versionList);

// True when `a` and `b` name the same file, however spelled ("sub/../x",
// "./x", doubled slashes, symbolic links): the same device and inode when
// both exist; otherwise the same name in the same folder (the folders
// compared by device and inode when both exist, else as absolute paths with
// ".", ".." and empty components resolved in the text).
bool SameFile(const PathString& a, const PathString& b);

// The file among the build's own files (`files` and `versionList`) that
// writing `archive` would replace, or null when it is none of them.
const PathString* OwnFileAt(const PathString& archive, const PathList& files,
                            const PathString& versionList);

}  // namespace qlpack
