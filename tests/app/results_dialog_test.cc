// The results dialog: layout and contents, ownership by the progress dialog,
// and what ends it (OK, Enter, a close request) and what does not (a click
// on a label).
#include "app/results_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/batch_state.h"
#include "app/progress_dialog.h"
#include "app_test_support.h"

namespace qlpack {
namespace {

using testing_support::AppTest;
using testing_support::FillList;
using Strings = std::vector<std::string>;

// Acts when the dialog shows, then once each time the loop waits for input.
class DialogUser final : public BatchObserver {
 public:
  std::function<void(const ResultsWindows&)> onShow;
  std::function<bool()> onIdle;  // true when done
  void ResultsShowing(const ResultsWindows& windows) override {
    // Stored before onShow runs and kept after the dialog has gone, so a test can still ask
    // whether the old handle is a window.
    windows_ = windows;
    if (onShow) onShow(windows);
  }
  const ResultsWindows& windows() const { return windows_; }

 private:
  ResultsWindows windows_ = {};
};

// The progress dialog is created first because the results dialog takes it as its owner.
// ShowResultsDialog returns only when its dialog has ended, so the tests close it from onShow or
// from an idle hook, both of which run inside that call.
class ResultsDialogTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(CreateProgressDialog());
    SetBatchObserver(&dialogUser_);
  }
  void TearDown() override {
    // An idle hook may capture locals of the test body by reference. Those are gone by now, so it
    // must not run again.
    system_.SetIdleHook(nullptr);
    AppTest::TearDown();
  }
  Strings Lines(WindowHandle list) {
    Strings out;
    for (int32_t i = 0; i < system_.ListCount(list); ++i) {
      char item[1024];
      system_.ListItemText(list, i, item, sizeof item);
      out.emplace_back(item);
    }
    return out;
  }
  // Decompressed comes before compressed, here and in ShowResultsDialog. The lists share one type,
  // so a swap would compile unnoticed.
  void Show(const Strings& decompressed, const Strings& compressed, const Strings& notProcessed) {
    PathList d, c, n;
    FillList(decompressed, &d);
    FillList(compressed, &c);
    FillList(notProcessed, &n);
    ShowResultsDialog(d, c, n);
  }
  DialogUser dialogUser_;
};

TEST_F(ResultsDialogTest, ShowsTheThreeListsAndEndsOnOk) {
  const WindowHandle progress = ProgressWindow;
  Strings compressed, decompressed, notProcessed;
  bool progressWasDisabled = false;
  Rect client{};
  char title[64] = {};
  int32_t extent = 0;
  uint32_t okStyle = 0;
  // Everything is read in here because the controls no longer exist once Show returns. The click
  // at the end is what lets it return.
  dialogUser_.onShow = [&](const ResultsWindows& w) {
    compressed = Lines(w.compressedList);
    decompressed = Lines(w.decompressedList);
    notProcessed = Lines(w.notProcessedList);
    progressWasDisabled = !system_.IsEnabled(progress);
    system_.ClientRect(w.dialog, &client);
    system_.WindowText(w.dialog, title, sizeof title);
    extent = system_.ListHorizontalExtent(w.notProcessedList);
    okStyle = system_.Style(w.okButton);
    const WindowEntry* entry = WindowManager::Existing()->EntryOf(w.dialog);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->owner, progress);
    EXPECT_EQ(entry->disableOwner, 1);
    system_.Click(w.okButton);
  };

  Show({"/p/a.gif", "/p/b.wav", "/p/c.txt"}, {}, {"/in/x.dll"});

  // An empty list is shown as one line of text, so the list box still holds an item.
  EXPECT_EQ(compressed, Strings{"No Files Compressed."});
  EXPECT_EQ(decompressed, (Strings{"/p/a.gif", "/p/b.wav", "/p/c.txt"}));
  EXPECT_EQ(notProcessed, Strings{"/in/x.dll"});
  EXPECT_TRUE(progressWasDisabled);
  EXPECT_EQ(client, (Rect{0, 0, 552, 403}));
  EXPECT_STREQ(title, "Compressor Results");
  EXPECT_EQ(extent, 260 * MemoryWindowSystem::kSystemCharWidth);
  EXPECT_EQ(okStyle, 0x50810001u);
  // Closed: the dialog is gone, the progress dialog enabled again and asked
  // to close.
  EXPECT_FALSE(system_.IsWindow(dialogUser_.windows().dialog));
  // The progress dialog may already be destroyed, in which case it cannot be enabled; either state
  // passes. The registration check below settles that it was closed.
  EXPECT_TRUE(system_.IsEnabled(progress) || !system_.IsWindow(progress));
  EXPECT_EQ(WindowManager::Existing()->IsRegistered(progress), false);
}

TEST_F(ResultsDialogTest, EverythingProcessedReadsSo) {
  Strings notProcessed;
  dialogUser_.onShow = [&](const ResultsWindows& w) {
    notProcessed = Lines(w.notProcessedList);
    system_.Click(w.okButton);
  };
  Show({}, {"/p/a.xml"}, {});
  EXPECT_EQ(notProcessed, Strings{"All Files Processed."});
}

TEST_F(ResultsDialogTest, AClickOnALabelLeavesTheDialogOpen) {
  int idleRounds = 0;
  bool openAfterLabelClicks = false;
  dialogUser_.onShow = [&](const ResultsWindows& w) {
    for (int32_t id : {kCompressedLabelId, kDecompressedLabelId, kNotProcessedLabelId}) {
      system_.Click(system_.FindControl(w.dialog, id));
    }
  };
  system_.SetIdleHook([&](MemoryWindowSystem& system) {
    // The loop goes idle only after handling the queued label clicks, so a dialog ended by them
    // would be unregistered by now. OK is clicked in the first round alone.
    if (++idleRounds != 1) return;
    const ResultsWindows& w = dialogUser_.windows();
    openAfterLabelClicks = WindowManager::Existing()->IsRegistered(w.dialog);
    system.Click(w.okButton);
  });

  Show({}, {"/p/a.xml"}, {});

  EXPECT_TRUE(openAfterLabelClicks);
  EXPECT_FALSE(system_.IsWindow(dialogUser_.windows().dialog));
}

TEST_F(ResultsDialogTest, EnterOrACloseRequestEndsIt) {
  // The progress dialog is not created again between rounds, so the second one opens the results
  // after the first has already closed their usual owner.
  for (const bool useEnter : {true, false}) {
    dialogUser_.onShow = [&](const ResultsWindows& w) {
      if (useEnter) {
        // The key press goes to the focused window, so OK must have the focus first.
        system_.SetFocus(w.okButton);
        system_.PressKey(kKeyReturn);
      } else {
        system_.RequestClose(w.dialog);
      }
    };
    Show({}, {"/p/a.xml"}, {});
    EXPECT_FALSE(system_.IsWindow(dialogUser_.windows().dialog)) << useEnter;
  }
}

TEST_F(ResultsDialogTest, NoWindowMeansNothingShown) {
  bool shown = false;
  dialogUser_.onShow = [&](const ResultsWindows&) { shown = true; };
  // Arranged after SetUp has made the progress dialog, so the failure meets the results dialog.
  // Show must then return by itself, as nothing here closes a window.
  system_.FailNext(MemoryWindowSystem::FailPoint::kCreateDialog);
  Show({}, {"/p/a.xml"}, {});
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace qlpack
