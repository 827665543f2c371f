// The process-wide objects of the batch application, defined in one place so
// they are constructed in this order before main runs: the two gauges, then
// the three result lists. See batch_state.h and progress_dialog.h.
#include "app/batch_state.h"

#include "app/batch_observer.h"
#include "app/progress_dialog.h"

namespace qlpack {

Gauge OverallGauge;
Gauge FileGauge;
PathList DecompressedFiles;
PathList CompressedFiles;
PathList NotProcessedFiles;
std::vector<std::string> NotProcessedReasons;
int32_t NotProcessedUnlisted = 0;

uint32_t TotalBytes = 0;
uint32_t DoneBytes = 0;
uint32_t LastFileBytes = 0;
bool StopRequested = false;
const PathString* StoppedAt = nullptr;
WindowHandle ProgressWindow = kNoWindow;
StaticText* StatusLabel = nullptr;

int32_t LastPercent = 0;
uint32_t LastPumpTick = 0;
PtrList ProgressControls;

namespace {
BatchObserver* InstalledObserver = nullptr;
}  // namespace

void SetBatchObserver(BatchObserver* observer) { InstalledObserver = observer; }
BatchObserver* CurrentBatchObserver() { return InstalledObserver; }

void AddNotProcessed(const PathString& path, const std::string& reason) {
  if (NotProcessedFiles.Add(path)) {
    NotProcessedReasons.push_back(reason);
  } else {
    ++NotProcessedUnlisted;
  }
}

void AddAllNotProcessed(const PathList& paths, const std::string& reason) {
  for (int32_t i = 0; i < paths.Count(); ++i) AddNotProcessed(*paths.At(i), reason);
}

void ResetBatchState() {
  CompressedFiles.Clear();
  DecompressedFiles.Clear();
  NotProcessedFiles.Clear();
  NotProcessedReasons.clear();
  NotProcessedUnlisted = 0;
  TotalBytes = 0;
  DoneBytes = 0;
  LastFileBytes = 0;
  StopRequested = false;
  StoppedAt = nullptr;
  CloseProgressDialog();
  LastPercent = 0;
  LastPumpTick = 0;
}

}  // namespace qlpack
