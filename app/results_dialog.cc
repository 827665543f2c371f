// The results dialog. See results_dialog.h.
#include "app/results_dialog.h"

#include "app/batch_observer.h"
#include "app/batch_state.h"
#include "ui/controls.h"
#include "ui/toolkit.h"

namespace qlpack {
namespace {

// Shows what a batch compressed, unpacked and left over, in a modal dialog. ShowResultsDialog
// builds the controls, keeps their pointers in a local list and registers that list as the
// window's context; ResultsHandler fetches it back for each event. OK leads to Unregister, whose
// Closed event deletes the controls, destroys the window and asks the progress dialog to close.
// The cleanup at the end of ShowResultsDialog covers controls that Closed did not see.
constexpr int32_t kExtentChars = 260;  // widths of "X": room for any path

// Gives null when the index is past the end. The cast is unchecked, so T must be the class added
// at that position.
template <typename T>
T* ControlAt(PtrList& controls, int32_t index) {
  if (index >= controls.Count()) return nullptr;
  return reinterpret_cast<T*>(*controls.At(index));
}

// An empty path list gets one explanatory line instead of a blank box.
void Fill(ListBox* list, const PathList& paths, const char* emptyLine) {
  if (list == nullptr) return;
  if (paths.Count() == 0) {
    list->AddString(emptyLine);
    return;
  }
  for (int32_t i = 0; i < paths.Count(); ++i) list->AddString(paths.At(i)->CStr());
}

// Deletes every control object still in the list and clears its entry.
void DeleteControls(PtrList* controls) {
  // Runs from Closed and again at the end of ShowResultsDialog. Zeroing the entries makes the
  // second pass delete null, which does nothing.
  for (int32_t i = 0; i < controls->Count(); ++i) {
    delete reinterpret_cast<Control*>(*controls->At(i));
    *controls->At(i) = 0;
  }
}

}  // namespace

void ShowResultsDialog(const PathList& decompressed, const PathList& compressed,
                       const PathList& notProcessed) {
  WindowManager* manager = WindowManager::Obtain();
  if (manager == nullptr) return;
  const WindowHandle dialog =
      manager->CreateDialogWindow(kNoWindow, 0, 0, kResultsWidth, kResultsHeight, 2);
  if (dialog == kNoWindow) return;
  CenterWindow(dialog, kNoWindow);

  // Lives on this stack frame while the window manager holds its address, so the dialog must be
  // finished with before this function returns.
  PtrList controls;
  controls.Add(reinterpret_cast<PtrWord>(
      new PushButton(dialog, kResultsOkId, Rect{241, 360, 311, 380}, "OK", 0x50810001u)));
  controls.Add(reinterpret_cast<PtrWord>(
      new StaticText(dialog, kCompressedLabelId, Rect{8, 5, 536, 20}, "Files Compressed:", 0)));
  controls.Add(reinterpret_cast<PtrWord>(new StaticText(
      dialog, kDecompressedLabelId, Rect{8, 120, 536, 135}, "Files Decompressed:", 0)));
  controls.Add(reinterpret_cast<PtrWord>(new StaticText(
      dialog, kNotProcessedLabelId, Rect{8, 235, 536, 250}, "Files Not Processed:", 0)));
  controls.Add(reinterpret_cast<PtrWord>(
      new ListBox(dialog, kCompressedListId, Rect{8, 23, 536, 108}, 1, 0)));
  controls.Add(reinterpret_cast<PtrWord>(
      new ListBox(dialog, kDecompressedListId, Rect{8, 139, 536, 223}, 1, 0)));
  controls.Add(reinterpret_cast<PtrWord>(
      new ListBox(dialog, kNotProcessedListId, Rect{8, 255, 536, 339}, 1, 0)));

  // Positions follow the order of the Add calls above: 0 is the OK button, 1 to 3 the labels, 4 to
  // 6 the lists. A control inserted among them shifts these numbers.
  ListBox* compressedList = ControlAt<ListBox>(controls, 4);
  ListBox* decompressedList = ControlAt<ListBox>(controls, 5);
  ListBox* notProcessedList = ControlAt<ListBox>(controls, 6);
  if (compressedList != nullptr) compressedList->SetHorizontalExtent(kExtentChars);
  if (notProcessedList != nullptr) notProcessedList->SetHorizontalExtent(kExtentChars);
  if (decompressedList != nullptr) decompressedList->SetHorizontalExtent(kExtentChars);

  Fill(compressedList, compressed, "No Files Compressed.");
  Fill(decompressedList, decompressed, "No Files Decompressed.");
  Fill(notProcessedList, notProcessed, "All Files Processed.");

  SetClientSize(dialog, kResultsWidth, kResultsHeight);
  const bool registered = manager->Register(dialog, ProgressWindow, ResultsHandler,
                                            reinterpret_cast<uintptr_t>(&controls), 10, true,
                                            false);
  if (registered) {
    SetTitle(dialog, "Compressor Results");
    // Told before RunModal, which holds this function until the dialog ends; afterwards the
    // handles would name destroyed windows.
    if (BatchObserver* observer = CurrentBatchObserver()) {
      auto* ok = ControlAt<PushButton>(controls, 0);
      ResultsWindows windows = {};
      windows.dialog = dialog;
      windows.okButton = ok != nullptr ? ok->Window() : kNoWindow;
      windows.compressedList = compressedList != nullptr ? compressedList->Window() : kNoWindow;
      windows.decompressedList =
          decompressedList != nullptr ? decompressedList->Window() : kNoWindow;
      windows.notProcessedList =
          notProcessedList != nullptr ? notProcessedList->Window() : kNoWindow;
      observer->ResultsShowing(windows);
    }
    manager->RunModal(dialog);
  } else if (CurrentWindowSystem().IsWindow(dialog)) {
    // Not registered (a full registry): nothing will close the window.
    CurrentWindowSystem().DestroyWindow(dialog);
  }
  // Closed has deleted the controls; what is left was never handed over.
  DeleteControls(&controls);
  controls.Reset();
}

uint8_t ResultsHandler(WindowHandle window, int32_t code, EventRecord* record) {
  WindowManager* manager = WindowManager::Existing();
  if (manager == nullptr) return 0;
  // The context is the address of the list given to Register; without it there are no controls to
  // act on and the event is ignored.
  auto* controls = reinterpret_cast<PtrList*>(manager->ContextOf(window));
  if (controls == nullptr) return 0;
  switch (code) {
    case EventCode::Init:
      SetBackgroundColour(window, 255, 255, 255);
      Show(window);
      Update(window);
      return 0;
    case EventCode::Closed:
      DeleteControls(controls);
      manager->DestroyDialog(window);
      // Posted, so the progress dialog closes when its messages are next pumped. It may already be
      // gone, since its own handler clears ProgressWindow on Closed.
      if (ProgressWindow != kNoWindow) {
        CurrentWindowSystem().Post(ProgressWindow, kMsgClose, 0, 0);
      }
      return 0;
    case EventCode::Command:
      if (record != nullptr && record->controlId == static_cast<uint32_t>(kResultsOkId)) {
        // Unregister raises Closed, which destroys the window and its controls, so nothing may use
        // them after this call.
        manager->Unregister(window);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace qlpack
