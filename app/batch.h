// The batch driver: sorts the inputs by name into archives, scene files and
// other files, and runs one job per kind in this order: each archive is
// unpacked where it lies (as it is met), each scene file is packed alone into
// a ".qlz" beside it (every overwrite question first, then the scenes at
// once), and all other files go together into one component archive
// ".qlj". Fills the result lists of batch_state.h.
// Runs once per process on the user-interface thread, after the progress
// dialog was built; the dialog's handler runs inside the packers' progress
// reports and may set StopRequested, which the driver tests between jobs.
#pragma once

#include "base/lists.h"
#include "base/path_string.h"

namespace qlpack {

// The kind of an input, by its file name (exact case: "A.QLZ" is an other
// file). Archives: the name contains ".qlc", ".qlj" or ".qlz" anywhere;
// scene files: else ".qlx" or ".xml".
enum class InputKind { kArchive, kScene, kOther };
InputKind ClassifyInput(const char* name);

// Runs the batch. `target` (the command line's base component, or null)
// names the component archive: its extension is replaced by "_Win.qlj"
// unless it is a scene or an archive (ignoring case), and it is appended to
// `inputs`; with a target no results dialog is shown. Without a target the
// save dialog asks for the component archive's name: again after a name is
// refused (the overwrite question declined, the old file not deletable, or
// one of the build's own files), until it answers with the refused name once
// more, which counts as Cancel. The results dialog ends the batch when any
// result list holds an entry.
// Inputs the batch did not finish land in NotProcessedFiles with a reason.
void RunBatch(const PathString* target, PathList* inputs);

}  // namespace qlpack
