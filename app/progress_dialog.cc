// The progress dialog, its handler, the message pumping and the progress
// callback. See progress_dialog.h.
#include "app/progress_dialog.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/batch_observer.h"
#include "app/batch_state.h"
#include "app/interrupt.h"
#include "base/heap_string.h"
#include "ui/controls.h"
#include "ui/toolkit.h"

namespace qlpack {
namespace {

constexpr uint32_t kGaugeColour = 0xAAAAAA;
constexpr float kForceDraw = 1000.0f;  // lowering lastDrawTime by this forces a draw
constexpr int32_t kPumpSpacing = 10;   // ticks: closer reports let messages through

void SetUpGauge(Gauge* gauge, WindowHandle dialog, const Rect& rect) {
  gauge->Create(dialog, rect, "% Done", 0, GaugeKind::Meter);
}

void ConfigureGauge(Gauge* gauge) {
  gauge->minimum = 0.0f;
  gauge->maximum = 100.0f;
  gauge->quantum = 0.5f;
  gauge->SetValue(0.0f, 1);
  gauge->SetDrawDelay(0.0f);
  gauge->colour = kGaugeColour;
  gauge->flat = 1;
  gauge->frame = 1;
}

void ForceRedraw(Gauge* gauge) {
  gauge->lastDrawTime -= kForceDraw;
  gauge->Redraw();
}

// The "Stop" button's window, or none.
WindowHandle StopButtonWindow() {
  if (ProgressControls.Count() <= 2) return kNoWindow;
  auto* button = reinterpret_cast<Control*>(*ProgressControls.At(2));
  return button != nullptr ? button->Window() : kNoWindow;
}

// An interrupt from the terminal presses "Stop": the click goes through the
// dialog's handler like one made with the mouse. Without a dialog there is
// no button to press, and the stop is noted directly.
void PressStop() {
  const WindowHandle button = StopButtonWindow();
  if (ProgressWindow == kNoWindow || button == kNoWindow ||
      !CurrentWindowSystem().Post(ProgressWindow, kMsgCommand,
                                  PackCommand(kStopButtonId, kButtonClicked), button)) {
    StopRequested = true;
  }
}

}  // namespace

bool CreateProgressDialog() {
  WindowManager* manager = WindowManager::Obtain();
  if (manager == nullptr) return false;
  const WindowHandle dialog =
      manager->CreateDialogWindow(kNoWindow, 0, 0, kProgressWidth, kProgressHeight, 2);
  if (dialog == kNoWindow) {
    ProgressWindow = kNoWindow;
    return true;
  }
  CenterWindow(dialog, kNoWindow);

  auto* status = new StaticText(dialog, kStatusLabelId, Rect{5, 5, 495, 50}, "Compressing File:",
                                0x50000100u);
  StatusLabel = status;
  ProgressControls.Add(reinterpret_cast<PtrWord>(status));
  auto* overall = new StaticText(dialog, kOverallLabelId, Rect{5, 80, 300, 100},
                                 "Overall Progress...", 0);
  ProgressControls.Add(reinterpret_cast<PtrWord>(overall));
  auto* stop = new PushButton(dialog, kStopButtonId, Rect{370, 70, 440, 95}, "Stop", 0x50810000u);
  ProgressControls.Add(reinterpret_cast<PtrWord>(stop));

  SetUpGauge(&OverallGauge, dialog, Rect{5, 105, 300, 125});
  SetUpGauge(&FileGauge, dialog, Rect{5, 55, 300, 75});
  ConfigureGauge(&OverallGauge);
  ConfigureGauge(&FileGauge);

  manager->Register(dialog, kNoWindow, ProgressHandler,
                    reinterpret_cast<uintptr_t>(&ProgressControls), 10, false, false);
  SetTitle(dialog, "Compression Status");
  ProgressWindow = dialog;
  SetStatusText("Starting Compression");
  return true;
}

uint8_t ProgressHandler(WindowHandle window, int32_t code, EventRecord* record) {
  WindowManager* manager = WindowManager::Existing();
  if (manager == nullptr || manager->ContextOf(window) == 0) return 0;
  switch (code) {
    case EventCode::Init:
      SetBackgroundColour(window, 255, 255, 255);
      Show(window);
      Update(window);
      break;
    case EventCode::Closed:
      manager->DestroyDialog(window);
      // The batch goes on without a dialog; nothing may be owned by the
      // window that is gone.
      if (ProgressWindow == window) ProgressWindow = kNoWindow;
      break;
    case EventCode::Paint:
      ForceRedraw(&OverallGauge);
      ForceRedraw(&FileGauge);
      break;
    case EventCode::Command:
      if (record != nullptr && record->controlId == static_cast<uint32_t>(kStopButtonId)) {
        StopRequested = true;
      }
      break;
    default:
      break;
  }
  return 0;
}

namespace {

// Lets every pending message through: each registered window with dialog
// navigation, newest first, then whatever else is queued.
void PumpAll() {
  if (WindowManager* manager = WindowManager::Existing()) {
    const int32_t n = manager->WindowCount();
    for (int32_t i = n - 1; i >= 0; --i) {
      PumpMessages(manager->WindowAt(i), true, true);
      if (manager->WindowCount() != n) break;
    }
  }
  PumpMessages(kNoWindow, false, false);
}

}  // namespace

bool NoticeInterrupt() {
  if (!TakeInterrupt()) return false;
  PressStop();
  PumpAll();
  return true;
}

void PumpDialogs() {
  const uint32_t now = Ticks();
  if (!NoticeInterrupt() && static_cast<int32_t>(now - LastPumpTick) < kPumpSpacing) PumpAll();
  LastPumpTick = now;
}

int32_t OverallPercent(uint32_t doneBytes, uint32_t totalBytes) {
  if (totalBytes == 0) return 0;
  const double percent =
      static_cast<double>(doneBytes) / static_cast<double>(static_cast<int32_t>(totalBytes)) *
      100.0;
  // Truncation toward zero; quotients beyond the 32-bit range (a tiny or
  // negative total) are held at its ends instead of overflowing.
  if (percent >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (percent <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(percent);
}

bool ReportProgress(const BuildReport& report) {
  const uint32_t done = report.done;
  const int32_t total = report.total;
  const PathString* current = report.current;
  if (BatchObserver* observer = CurrentBatchObserver()) {
    observer->ProgressReported(done, total, current);
  }
  PumpDialogs();
  if (StopRequested) {
    if (StoppedAt == nullptr) StoppedAt = current;
    return false;
  }
  // The builder counts what all of its members packed since its previous
  // report, so the gauge sums every member in flight and ends at the sum
  // of the sizes whatever order the members finish in.
  DoneBytes += report.advance;

  const int32_t percent = OverallPercent(DoneBytes, TotalBytes);
  if (percent != LastPercent) {
    LastPercent = percent;
    HeapString text;
    if (text.Format("Compressing file: %s", current != nullptr ? current->CStr() : "")) {
      SetStatusText(text.CStr());
    }
    // A negative percentage read as unsigned is a large value: the clamped
    // gauge shows 100.
    const uint32_t shown = static_cast<uint32_t>(percent);
    OverallGauge.SetValue(static_cast<float>(shown), 1);
    ForceRedraw(&OverallGauge);
    // A file of one byte has a total of 0: its one report is its last.
    const double filePercent =
        total != 0 ? static_cast<double>(static_cast<int32_t>(done)) / total * 100.0 : 100.0;
    FileGauge.SetValue(static_cast<float>(filePercent), 1);
    ForceRedraw(&FileGauge);
    if (BatchObserver* observer = CurrentBatchObserver()) {
      observer->GaugesChanged(shown > 100 ? 100.0 : static_cast<double>(shown),
                              std::fmin(100.0, std::fmax(0.0, filePercent)));
    }
  }
  LastFileBytes = done;
  return true;
}

void CloseProgressDialog() {
  WindowManager* manager = WindowManager::Existing();
  if (manager != nullptr && ProgressWindow != kNoWindow && manager->IsRegistered(ProgressWindow)) {
    manager->Unregister(ProgressWindow);  // Closed destroys the window
  }
  ProgressWindow = kNoWindow;
  StatusLabel = nullptr;
  for (int32_t i = 0; i < ProgressControls.Count(); ++i) {
    delete reinterpret_cast<Control*>(*ProgressControls.At(i));
  }
  ProgressControls.Reset();
}

void SetStatusText(const char* text) {
  if (StatusLabel != nullptr) StatusLabel->SetText(text);
  if (BatchObserver* observer = CurrentBatchObserver()) observer->StatusChanged(text);
}

}  // namespace qlpack
