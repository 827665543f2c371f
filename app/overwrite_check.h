// The checks made before a job writes anything: for a file to be packed, the
// archive it will become; for an archive to be unpacked, every member file
// that unpacking will create. Whatever the user agrees to replace is checked
// to be replaceable here and stays in place until the job's new file takes
// its name. Every question and error is a message box owned by the progress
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
// answered Yes and every old file can be replaced (nothing is deleted: the
// old files stay until their replacements take their names). Returns false
// when the user declined, an old file cannot be replaced (a folder stands
// there, or its folder is not writable) or the archive cannot be read (after
// one message box telling so, with the system's reason; a declined question
// shows nothing further).
// kArchiveMembers appends the member paths to DecompressedFiles when it
// returns true. Member names that the extractor would not use (unsafe names,
// the archive itself, paths too long) are neither examined nor recorded.
// When `reason` is given it receives, on false, a short text saying why,
// naming the file concerned.
bool CheckOverwrite(const PathString& path, int mode, std::string* reason = nullptr);

// The question of the single-file check about `file` that an earlier job of
// the same batch is to write, asked whether or not it exists yet: jobs that
// run at once are all asked about first, so a later job would otherwise
// replace an earlier one's file without a question. Returns as
// CheckOverwrite does.
bool CheckOverwriteOfPending(const PathString& file, std::string* reason = nullptr);

}  // namespace qlpack
