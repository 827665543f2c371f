// A window onto the batch for front ends that do not see the dialogs' pixels:
// the terminal front end prints the status line and the percentages, and the
// results; tests use the same hooks to act as a user at the right moment.
// One observer per process (none by default). User-interface thread only.
#pragma once

#include <cstdint>

#include "base/lists.h"
#include "base/path_string.h"
#include "platform/window_system.h"

namespace qlpack {

// The windows of the results dialog while it is showing.
struct ResultsWindows {
  WindowHandle dialog;
  WindowHandle okButton;
  WindowHandle compressedList;    // "Files Compressed:"
  WindowHandle decompressedList;  // "Files Decompressed:"
  WindowHandle notProcessedList;  // "Files Not Processed:"
};

class BatchObserver {
 public:
  virtual ~BatchObserver() = default;

  // The progress dialog's status line was set to `text`.
  virtual void StatusChanged(const char* /*text*/) {}
  // The gauges were set: the overall percentage as shown (0 to 100) and the
  // current file's percentage (0 to 100).
  virtual void GaugesChanged(double /*overall*/, double /*file*/) {}
  // Every progress report, before it pumps messages or looks at the stop
  // request. A test may post input here (a click on "Stop").
  virtual void ProgressReported(uint32_t /*done*/, int32_t /*total*/,
                                const PathString* /*current*/) {}
  // The results dialog is filled and about to run modally. A front end
  // without a screen may print the lists and press OK here.
  virtual void ResultsShowing(const ResultsWindows& /*windows*/) {}
};

// Installs the observer (borrowed; null for none).
void SetBatchObserver(BatchObserver* observer);
// The installed observer, or null.
BatchObserver* CurrentBatchObserver();

}  // namespace qlpack
