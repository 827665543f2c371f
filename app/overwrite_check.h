// The checks made before a job writes anything: for a file to be packed, the
// archive it will become; for an archive to be unpacked, every member file
// that unpacking will create. Whatever the user agrees to replace is deleted
// here. Every question and error is a message box owned by the progress
// dialog. Runs on the user-interface thread.
#pragma once

#include <string>

#include "base/path_string.h"

namespace qlpack {

// Modes of CheckOverwrite; any other value acts as kPlainFile.
enum OverwriteMode : int {
  kSceneArchive = 1,    // a scene file: examine SceneArchivePath, the ".qlz" it is packed into
  kArchiveMembers = 2,  // an archive: examine every member unpacking creates
  kPlainFile = 3,       // examine the file itself (the chosen component archive)
};

// Returns true when the job may go ahead: nothing is in the way, or the user
// answered Yes and the old files were deleted. Returns false when the user
// declined, a deletion failed or the archive cannot be read (after one
// message box telling so; a declined question shows nothing further).
// kArchiveMembers appends the member paths to DecompressedFiles when it
// returns true. Member names that the extractor would not use (unsafe names,
// the archive itself, paths too long) are neither examined, deleted nor
// recorded. When `reason` is given it receives, on false, a short text
// saying why.
bool CheckOverwrite(const PathString& path, int mode, std::string* reason = nullptr);

}  // namespace qlpack
