// The "Compressor Results" dialog shown at the end of an interactive batch:
// three labelled lists of the files compressed, the files decompressed and
// the inputs not processed, and an OK button. Modal, owned by the progress
// dialog (which it disables while open and asks to close when it ends).
// User-interface thread only.
#pragma once

#include <cstdint>

#include "base/lists.h"
#include "ui/window_manager.h"

namespace qlpack {

// Layout (client pixels) and control ids. The labels' ids differ from the
// OK button's, so a click on a label (statics report clicks) does nothing.
inline constexpr int32_t kResultsWidth = 552;
inline constexpr int32_t kResultsHeight = 403;
inline constexpr int32_t kResultsOkId = 1;
inline constexpr int32_t kCompressedLabelId = 7;
inline constexpr int32_t kDecompressedLabelId = 2;
inline constexpr int32_t kNotProcessedLabelId = 3;
inline constexpr int32_t kCompressedListId = 4;
inline constexpr int32_t kDecompressedListId = 5;
inline constexpr int32_t kNotProcessedListId = 6;

// Shows the three lists (each path on its own line, in list order; an empty
// list shows "No Files Compressed.", "No Files Decompressed." or "All Files
// Processed.") and returns when the dialog has been closed. Shows nothing
// when the dialog window cannot be made.
void ShowResultsDialog(const PathList& decompressed, const PathList& compressed,
                       const PathList& notProcessed);

// The dialog's event handler: OK (id 1) unregisters the dialog and returns
// 1; Closed deletes the controls, destroys the dialog (enabling the
// progress dialog again) and posts a close request to the progress dialog.
uint8_t ResultsHandler(WindowHandle window, int32_t code, EventRecord* record);

}  // namespace qlpack
