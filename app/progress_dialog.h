// The "Compression Status" dialog shown while a batch runs: a status line, a
// gauge for the current file, a gauge for the whole batch and a "Stop"
// button; and ReportProgress, the packers' progress callback, which lets the
// window system in (PumpDialogs), notes a stop request and moves the gauges.
// User-interface thread only: the dialog's handler runs inside
// ReportProgress, inside a packer's call on that thread, inside the batch
// driver; it only sets StopRequested and redraws.
#pragma once

#include <cstdint>

#include "archive/member_packer.h"
#include "base/lists.h"
#include "base/path_string.h"
#include "ui/gauge.h"
#include "ui/window_manager.h"

namespace qlpack {

// Process-wide state of the dialog (the counters it shares with the driver
// are in batch_state.h).
extern Gauge OverallGauge;  // the whole batch, 0 to 100
extern Gauge FileGauge;     // the current file, 0 to 100
// The overall percentage last shown; 0 at start-up, never reset by a batch.
extern int32_t LastPercent;
// Tick clock (1/60 s) of the previous PumpDialogs.
extern uint32_t LastPumpTick;
// The dialog's control objects (its registered context): the status line
// (id 1), the second static text (id 2) and the "Stop" button (id 3).
extern PtrList ProgressControls;

// Layout (client pixels).
inline constexpr int32_t kProgressWidth = 500;
inline constexpr int32_t kProgressHeight = 135;
inline constexpr int32_t kStatusLabelId = 1;
inline constexpr int32_t kOverallLabelId = 2;
inline constexpr int32_t kStopButtonId = 3;

// Builds and shows the dialog and sets ProgressWindow and StatusLabel.
// False only when there is no WindowManager. When the window itself cannot
// be made, ProgressWindow stays none and the result is true: the batch runs
// without a dialog.
bool CreateProgressDialog();

// The dialog's event handler: Init shows it, Closed destroys it, Paint
// forces both gauges to redraw, a click on "Stop" sets StopRequested.
// Always returns 0.
uint8_t ProgressHandler(WindowHandle window, int32_t code, EventRecord* record);

// Lets pending window messages through when the previous call was less than
// 10 ticks ago (so while a packer reports steadily); at once when an
// interrupt from the terminal arrived, which is turned into a click on
// "Stop" first. Records the tick in LastPumpTick.
void PumpDialogs();

// When an interrupt arrived from the terminal, presses "Stop" and lets the
// click through at once; returns whether it did. The driver calls it before
// it looks at StopRequested, so a stop between jobs is not left waiting for
// the next progress report.
bool NoticeInterrupt();

// The packers' progress callback, on the user-interface thread (the
// builder's workers only count; the builder reports): `report.done` is the
// position reached in the file shown (the earliest member still being
// packed), `report.total` its last byte's position (size - 1),
// `report.current` the list element, `report.advance` the bytes all members
// packed since the previous report. Pumps messages; returns false (and
// records StoppedAt once) when a stop was requested; otherwise adds the
// advance to DoneBytes and, when the overall percentage changed, updates
// the status line and both gauges. Returns true to go on.
bool ReportProgress(const BuildReport& report);

// The overall percentage ReportProgress computes: DoneBytes over TotalBytes
// read as signed, times 100, truncated toward zero; 0 when TotalBytes is 0.
int32_t OverallPercent(uint32_t doneBytes, uint32_t totalBytes);

// Closes the dialog if it is still open and deletes its control objects:
// the orderly end of a run (the dialog otherwise lives to the end of the
// process). ProgressWindow and StatusLabel become none.
void CloseProgressDialog();

// Sets the status line (when there is one) and tells the batch observer.
void SetStatusText(const char* text);

}  // namespace qlpack
