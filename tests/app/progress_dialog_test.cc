// The progress dialog and ReportProgress: layout, counter arithmetic, the
// stop request, message pumping and a batch without a dialog.
#include "app/progress_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "app/batch_state.h"
#include "app/interrupt.h"
#include "base/thread_budget.h"
#include "app_test_support.h"

namespace qlpack {
namespace {

using testing_support::AppTest;
using testing_support::SampleText;
using testing_support::ToStrings;
using Strings = std::vector<std::string>;

// Each test drives ReportProgress by hand, with no batch running. The tests set TotalBytes
// themselves, as it is what the percentage is measured against, and read the outcome back from the
// globals and the control texts.
class ProgressTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // True does not prove that a window exists: CreateProgressDialog also succeeds when the dialog
    // cannot be made, so the layout test checks ProgressWindow itself.
    ASSERT_TRUE(CreateProgressDialog());
  }
  std::string TextOf(int32_t id) {
    char text[512] = {};
    system_.WindowText(system_.FindControl(ProgressWindow, id), text, sizeof text);
    return text;
  }
  void ClickControl(int32_t id) { system_.Click(system_.FindControl(ProgressWindow, id)); }
  // A report as the builder makes it for one member at a time: the advance
  // is what this file gained since its previous report.
  bool Report(uint32_t done, int32_t total, const PathString* file) {
    // Files are told apart by address, not by path. Reports of 50 and 100 for first_ and then 30
    // for second_ give advances of 50, 50 and 30. The difference is unsigned, so done must not
    // fall while the file stays the same.
    const uint32_t advance = file == lastFile_ ? done - lastDone_ : done;
    lastFile_ = file;
    lastDone_ = done;
    return ReportProgress(BuildReport{done, total, file, advance});
  }
  const PathString* lastFile_ = nullptr;
  uint32_t lastDone_ = 0;
  const PathString first_{"/media/first.avi"};
  const PathString second_{"/media/second.avi"};
};

TEST_F(ProgressTest, TheDialogHasItsLayoutAndIsCentred) {
  ASSERT_NE(ProgressWindow, kNoWindow);
  Rect client{};
  ASSERT_TRUE(system_.ClientRect(ProgressWindow, &client));
  EXPECT_EQ(client, (Rect{0, 0, 500, 135}));
  char title[64] = {};
  system_.WindowText(ProgressWindow, title, sizeof title);
  EXPECT_STREQ(title, "Compression Status");
  Rect outer{};
  ASSERT_TRUE(system_.OuterRect(ProgressWindow, &outer));
  // Half the outer width is taken from 400, so the window's middle must lie at x = 400, whatever
  // the frame adds to the client width.
  EXPECT_EQ(outer.left, 400 - (outer.right - outer.left) / 2);
  EXPECT_TRUE(system_.IsVisible(ProgressWindow));

  struct Control {
    int32_t id;
    std::string text;
    Rect rect;
  };
  const Control controls[] = {{1, "Starting Compression", {5, 5, 495, 50}},
                              {2, "Overall Progress...", {5, 80, 300, 100}},
                              {3, "Stop", {370, 70, 440, 95}}};
  for (const Control& c : controls) {
    const WindowHandle w = system_.FindControl(ProgressWindow, c.id);
    ASSERT_NE(w, kNoWindow) << c.id;
    EXPECT_EQ(TextOf(c.id), c.text);
    Rect r{};
    ASSERT_TRUE(system_.OuterRect(w, &r));
    // OuterRect answers in screen coordinates, while the expected layout is relative to the
    // dialog's client area. Only the top left corner is converted; width and height do not change
    // and are added back below.
    Point topLeft{r.left, r.top};
    ASSERT_TRUE(system_.ScreenToClient(ProgressWindow, &topLeft));
    EXPECT_EQ((Rect{topLeft.x, topLeft.y, topLeft.x + r.right - r.left,
                    topLeft.y + r.bottom - r.top}),
              c.rect)
        << c.id;
  }
  EXPECT_EQ(system_.Style(system_.FindControl(ProgressWindow, 3)), 0x50810000u);
  EXPECT_EQ(OverallGauge.rect(), (Rect{5, 105, 300, 125}));
  EXPECT_EQ(FileGauge.rect(), (Rect{5, 55, 300, 75}));
  for (const Gauge* g : {&OverallGauge, &FileGauge}) {
    EXPECT_EQ(g->colour, 0xAAAAAAu);
    EXPECT_EQ(g->flat, 1);
    EXPECT_EQ(g->frame, 1u);
    EXPECT_FLOAT_EQ(g->quantum, 0.5f);
    EXPECT_FLOAT_EQ(g->maximum, 100.0f);
    EXPECT_STREQ(g->label(), "% Done");
  }
}

TEST_F(ProgressTest, OneFileReachesAHundredPercent) {
  // The last position in a file of 1000 bytes is 999. Measured against 1000, the final report
  // would be cut to 99 %.
  TotalBytes = 1000 - 1;
  EXPECT_TRUE(Report(0, 999, &first_));
  EXPECT_EQ(TextOf(kStatusLabelId), "Starting Compression") << "0 % changes nothing";
  EXPECT_TRUE(Report(500, 999, &first_));
  EXPECT_EQ(LastPercent, 50);
  EXPECT_EQ(TextOf(kStatusLabelId), "Compressing file: /media/first.avi");
  EXPECT_FLOAT_EQ(OverallGauge.value, 50.0f);
  EXPECT_TRUE(Report(999, 999, &first_));
  EXPECT_EQ(DoneBytes, 999u);
  EXPECT_EQ(LastPercent, 100);
  EXPECT_FLOAT_EQ(OverallGauge.value, 100.0f);
  EXPECT_FLOAT_EQ(FileGauge.value, 100.0f);
}

TEST_F(ProgressTest, ASecondFileRestartsTheFileCounter) {
  TotalBytes = 200;
  struct Step {
    uint32_t done;
    const PathString* file;
    uint32_t doneBytes;
  };
  // The advances come to 50, 50, 30, 60 and 10, together the 200 of TotalBytes. The drop from 100
  // to 30 must add 30 overall, while LastFileBytes starts again at the new file's own position.
  const Step steps[] = {{50, &first_, 50},   {100, &first_, 100}, {30, &second_, 130},
                        {90, &second_, 190}, {100, &second_, 200}};
  for (const Step& s : steps) {
    EXPECT_TRUE(Report(s.done, 100, s.file));
    EXPECT_EQ(DoneBytes, s.doneBytes) << s.done;
    EXPECT_EQ(LastFileBytes, s.done);
  }
  EXPECT_EQ(LastPercent, 100);
}

TEST_F(ProgressTest, StopIsSeenByTheNextReportAndRecordedOnce) {
  TotalBytes = 1000;
  EXPECT_TRUE(Report(10, 500, &first_));
  ClickControl(kStopButtonId);
  // The click waits in the queue until this report pumps messages, and the same call already
  // answers false.
  EXPECT_FALSE(Report(20, 500, &first_));
  EXPECT_TRUE(StopRequested);
  EXPECT_EQ(StoppedAt, &first_);
  // A later refusal for another file must not overwrite StoppedAt, which keeps the file being
  // reported when the stop was first seen.
  EXPECT_FALSE(Report(30, 500, &second_));
  EXPECT_EQ(StoppedAt, &first_);
  EXPECT_EQ(DoneBytes, 10u) << "stopped reports count nothing";
}

TEST_F(ProgressTest, ClicksOnTheStaticTextsDoNothing) {
  TotalBytes = 1000;
  ClickControl(kStatusLabelId);
  ClickControl(kOverallLabelId);
  EXPECT_TRUE(Report(10, 500, &first_));
  EXPECT_TRUE(Report(20, 500, &first_));
  EXPECT_FALSE(StopRequested);
}

TEST_F(ProgressTest, AnInterruptPressesStop) {
  TotalBytes = 1000;
  NoteInterrupt();
  EXPECT_FALSE(Report(10, 500, &first_));
  EXPECT_TRUE(StopRequested);
  EXPECT_EQ(StoppedAt, &first_);
}

TEST_F(ProgressTest, MessagesPassOnlyWhileReportsFollowClosely) {
  TotalBytes = 1000;
  EXPECT_TRUE(Report(10, 500, &first_));
  ClickControl(kStopButtonId);
  system_.AdvanceMilliseconds(1000);  // 60 ticks: no pumping on this report
  // The click stays queued through this report, so the answer is still true. No time passes before
  // the next report, which therefore pumps and finds the click.
  EXPECT_TRUE(Report(20, 500, &first_));
  EXPECT_FALSE(StopRequested);
  EXPECT_FALSE(Report(30, 500, &first_));  // close behind: pumped
  EXPECT_TRUE(StopRequested);
}

TEST_F(ProgressTest, PercentagesOfEmptyAndNegativeTotals) {
  struct Case {
    uint32_t done;
    uint32_t total;
    int32_t percent;
  };
  // Division truncates: 2 of 3 is 66, not 67. The total is read as signed, so 0xFFFFFFFF is -1 and
  // 5 * 100 / -1 gives -500, while done stays unsigned. The last case comes to 429496729500,
  // beyond int32_t, and is held at 2147483647. A zero total gives 0 instead of a division.
  const Case cases[] = {
      {0, 0, 0},           {500, 0, 0},         {999, 999, 100},
      {1, 3, 33},          {2, 3, 66},          {5, 0xFFFFFFFFu, -500},
      {10, 0xFFFFFFFEu, -500}, {0xFFFFFFFFu, 1, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OverallPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
}

TEST_F(ProgressTest, ANegativeTotalShowsAFullGauge) {
  TotalBytes = 0xFFFFFFFFu;  // one file that could not be opened
  EXPECT_TRUE(Report(5, 10, &first_));
  EXPECT_EQ(LastPercent, -500);
  EXPECT_FLOAT_EQ(OverallGauge.value, 100.0f);
}

TEST_F(ProgressTest, AZeroTotalChangesNothingOnScreen) {
  TotalBytes = 0;  // a single file of one byte
  // Position 0 is both the first and the last of a one byte file, so the file finishes at 0 % and
  // the status text is never replaced.
  EXPECT_TRUE(Report(0, 0, &first_));
  EXPECT_EQ(LastPercent, 0);
  EXPECT_EQ(TextOf(kStatusLabelId), "Starting Compression");
}

TEST_F(ProgressTest, ClosingTheDialogLetsTheBatchGoOn) {
  TotalBytes = 1000;
  // Kept aside because ProgressWindow is reset to kNoWindow once the close has been handled.
  const WindowHandle dialog = ProgressWindow;
  EXPECT_TRUE(Report(0, 500, &first_));
  system_.RequestClose(dialog);
  EXPECT_TRUE(Report(10, 500, &first_));
  EXPECT_FALSE(system_.IsWindow(dialog));
  EXPECT_EQ(ProgressWindow, kNoWindow);
  // Counting must go on without a window: 10 and then 590 more make 600.
  EXPECT_TRUE(Report(600, 999, &first_));
  EXPECT_FALSE(StopRequested);
  EXPECT_EQ(DoneBytes, 600u);
}

// Built on AppTest directly, because ProgressTest would create its dialog before the failure could
// be arranged.
TEST_F(AppTest, ABatchRunsWithoutAProgressDialog) {
  const std::string scene = scratch_.Write("s.xml", SampleText(3000));
  system_.FailNext(MemoryWindowSystem::FailPoint::kCreateDialog);
  ASSERT_TRUE(CreateProgressDialog());
  EXPECT_EQ(ProgressWindow, kNoWindow);
  PathList inputs;
  ASSERT_TRUE(inputs.Add(PathString(scene.c_str())));
  RunBatch(nullptr, &inputs);
  EXPECT_TRUE(scratch_.Exists("s.qlz"));
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{scene});
}

TEST_F(AppTest, ABatchRunsWithoutAStatusLine) {
  const std::string scene = scratch_.Write("s.xml", SampleText(3000));
  system_.FailNext(MemoryWindowSystem::FailPoint::kCreateControl, 3);
  ASSERT_TRUE(CreateProgressDialog());
  EXPECT_NE(ProgressWindow, kNoWindow);
  PathList inputs;
  ASSERT_TRUE(inputs.Add(PathString(scene.c_str())));
  RunBatch(nullptr, &inputs);
  EXPECT_TRUE(scratch_.Exists("s.qlz"));
  EXPECT_EQ(LastPercent, 100);
}

// Records the gauges while forwarding everything to the scripted user.
class GaugeRecorder final : public BatchObserver {
 public:
  // The next observer is borrowed and must outlive the recorder.
  explicit GaugeRecorder(BatchObserver* next) : next_(next) {}
  void StatusChanged(const char* text) override { next_->StatusChanged(text); }
  void GaugesChanged(double overall, double file) override {
    overall_.push_back(overall);
    next_->GaugesChanged(overall, file);
  }
  void ProgressReported(uint32_t done, int32_t total, const PathString* current) override {
    next_->ProgressReported(done, total, current);
  }
  void ResultsShowing(const ResultsWindows& windows) override { next_->ResultsShowing(windows); }
  const std::vector<double>& overall() const { return overall_; }

 private:
  BatchObserver* next_;
  std::vector<double> overall_;
};

TEST_F(AppTest, TheOverallGaugeNeverGoesBackAndEndsAtAHundred) {
  // A tiny file before larger ones: its last position is below the next
  // file's first, which a counter that guesses where a file begins would
  // lose. Members are packed four at a time.
  SetThreadTotal(4);
  const std::string tiny = scratch_.Write("a.bin", SampleText(50, 1));
  const std::string middle = scratch_.Write("b.bin", SampleText(30000, 2));
  const std::string scene = scratch_.Write("s.xml", SampleText(20000, 3));
  const std::string large = scratch_.Write("c.bin", SampleText(200000, 4));
  const std::string empty = scratch_.Write("e.bin", "");
  const std::string target = scratch_.Write("t.bin", SampleText(5000, 5));
  GaugeRecorder recorder(&user_);
  SetBatchObserver(&recorder);
  Run({tiny, middle, scene, empty, large}, target.c_str());
  // The recorder is a local object, so the observer is put back before it goes out of scope. Both
  // settings are restored ahead of the assertions, since a failing ASSERT leaves the function at
  // once.
  SetBatchObserver(&user_);
  SetThreadTotal(0);

  EXPECT_TRUE(scratch_.Exists("t_Win.qlj"));
  EXPECT_TRUE(scratch_.Exists("s.qlz"));
  // Every byte reported: the sizes less one, an empty file counting -1.
  EXPECT_EQ(DoneBytes, TotalBytes + 1);
  ASSERT_FALSE(recorder.overall().empty());
  for (size_t i = 1; i < recorder.overall().size(); ++i) {
    EXPECT_GE(recorder.overall()[i], recorder.overall()[i - 1]) << i;
  }
  // With DoneBytes one above TotalBytes the quotient is slightly over 100; truncation brings it to
  // exactly 100 for any total above 100.
  EXPECT_EQ(recorder.overall().back(), 100.0);
  EXPECT_EQ(LastPercent, 100);
}

}  // namespace
}  // namespace qlpack
