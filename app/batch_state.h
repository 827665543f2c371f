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

// Result lists, reset when a batch starts.
extern PathList CompressedFiles;    // inputs packed successfully
extern PathList DecompressedFiles;  // member files of archives accepted for unpacking
extern PathList NotProcessedFiles;  // inputs refused, failed or stopped
// Why each entry of NotProcessedFiles was not processed, at the same index.
extern std::vector<std::string> NotProcessedReasons;

// Byte counters (reset when a batch starts). TotalBytes sums (size - 1) of
// every scene and other input; DoneBytes counts what the packers reported;
// LastFileBytes is the done value of the previous report for this file.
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
