// The process-wide state of the one batch a run performs: the three result
// lists the results dialog shows, the byte counters behind the overall gauge,
// the stop request of the "Stop" button, and the progress dialog's window and
// status line. Plain variables on the user-interface thread; the only writer
// besides the driver is the progress dialog's handler (StopRequested).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/lists.h"
#include "base/path_string.h"
#include "platform/window_system.h"

namespace qlpack {

class StaticText;

// The batch passes through these states, once per run:
//   idle (start-up) -> RunBatch resets the counters and lists -> unpacking
//   (archives, as met in the inputs) -> packing scenes -> choosing and
//   building the component archive -> finished ("Compression Complete.",
//   then the results dialog when one is shown).
// Invariants:
//  1. NotProcessedReasons has exactly one entry per NotProcessedFiles entry,
//     when both are changed through AddNotProcessed/AddAllNotProcessed.
//  2. StopRequested, once true, stays true for the rest of the run; every
//     input not yet handled then lands in NotProcessedFiles.
//  3. StoppedAt points into the list a packer was given; it is meant for
//     comparing addresses during the build, not for reading after it.
//  4. ProgressWindow is none or a live dialog: the dialog's Closed handler
//     clears it.

// Result lists, reset when a batch starts.
extern PathList CompressedFiles;    // inputs packed successfully
extern PathList DecompressedFiles;  // member files of archives accepted for unpacking
extern PathList NotProcessedFiles;  // inputs refused, failed or stopped
// Why each entry of NotProcessedFiles was not processed, at the same index.
extern std::vector<std::string> NotProcessedReasons;
// Inputs not processed that could not be recorded in NotProcessedFiles
// (its block could not grow); they still make the run end unsuccessfully.
extern int32_t NotProcessedUnlisted;

// Byte counters (reset when a batch starts). TotalBytes sums (size - 1) of
// every scene and other input; DoneBytes sums the advances the packers
// reported; LastFileBytes is the done value of the previous report.
extern uint32_t TotalBytes;
extern uint32_t DoneBytes;
extern uint32_t LastFileBytes;

// Set by the "Stop" button (or an interrupt from the terminal); never
// cleared within a run.
extern bool StopRequested;
// The element a packer was working on when a report first saw the stop;
// set once.
extern const PathString* StoppedAt;

// The progress dialog (owner of every message box and the save dialog) and
// its status line; none when they could not be created.
extern WindowHandle ProgressWindow;
extern StaticText* StatusLabel;

// Adds `path` to NotProcessedFiles with the reason why.
void AddNotProcessed(const PathString& path, const std::string& reason);
// Adds every element of `paths`, each with the same reason.
void AddAllNotProcessed(const PathList& paths, const std::string& reason);

// Puts every variable above, and the progress dialog's own counters, back to
// their start-up values and closes the progress dialog if it is open: for
// tests that run several batches in one process.
void ResetBatchState();

}  // namespace qlpack
