// The X11 back end on a private Xvfb: windows as the server shows them,
// input from xdotool turned into the interface's messages, pixels drawn
// through device contexts, list boxes, blocking waits and message boxes.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/x11/fltk_test_support.h"

// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xlib.h>

namespace qlpack::x11test {
namespace {

// Exercises the window system against a live X server and compares what it reports with what the
// server shows. A typical test makes a dialog with controls, pumps until the first paints are
// over, causes an effect through an interface call or xdotool, pumps again and then checks the
// message log, the interface's state or the screen. Calls that block, such as message boxes, file
// dialogs and the unlimited wait, are answered by a shell program started beforehand. The
// processor time summed here, user plus system, serves the test that waiting does not spin.
long long CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

constexpr uint32_t kWhitePixel = 0xFFFFFF;

using FltkWindowSystemTest = FltkTest;

TEST_F(FltkWindowSystemTest, DialogAppearsWithItsTitleClientSizeAndPlace) {
  const WindowHandle d = MakeDialog(150, 90, 500, 135, "Compression Status");
  ASSERT_NE(d, kNoWindow);
  // Nothing has been pumped yet, so these two messages must be sent directly while the dialog is
  // made and shown; queued ones would not be in the log.
  EXPECT_TRUE(Received(d, kMsgInitDialog));
  EXPECT_TRUE(Received(d, kMsgActivate, kActivateActive));
  ASSERT_NE(FltkNativeWindow(d), 0u);
  EXPECT_EQ(XTitle(d), "Compression Status");
  // The right and bottom edges are position plus client size: 150 + 500 = 650 and 90 + 135 = 225.
  EXPECT_EQ(XClientOnScreen(d), (Rect{150, 90, 650, 225}));

  Rect client{};
  ASSERT_TRUE(ws_->ClientRect(d, &client));
  EXPECT_EQ(client, (Rect{0, 0, 500, 135}));
  // The program's own frame arithmetic meets the client size exactly.
  Rect outer{0, 0, 500, 135};
  ASSERT_TRUE(ws_->AdjustOuterRect(&outer, kDialogStyle, false, 0));
  ASSERT_TRUE(ws_->MoveWindow(d, 150, 90, outer.right - outer.left, outer.bottom - outer.top,
                              true));
  PumpFor(d, 50);
  EXPECT_EQ(XClientOnScreen(d), (Rect{150, 90, 650, 225}));

  // A retitled dialog shows the new title.
  ASSERT_TRUE(ws_->SetWindowText(d, "Compressor Results"));
  EXPECT_EQ(XTitle(d), "Compressor Results");
}

TEST_F(FltkWindowSystemTest, ShownDialogGetsOnePaintThenNoneUntilInvalidated) {
  const WindowHandle d = MakeDialog(100, 100, 300, 200, "Paint");
  ASSERT_NE(d, kNoWindow);
  auto paints = [d] {
    int n = 0;
    for (const WindowMessage& m : ReceivedMessages()) n += m.window == d && m.number == kMsgPaint;
    return n;
  };
  ASSERT_TRUE(PumpUntil(d, [&] { return paints() > 0; }, 3000));
  PumpFor(d, 200);
  // Showing a window can lead to more than one paint, so the count is taken after a quiet spell,
  // and only the next interval must add nothing.
  const int settled = paints();
  PumpFor(d, 200);
  EXPECT_EQ(paints(), settled) << "painting validated the region";
  EXPECT_FALSE(ws_->HasUpdateRegion(d));

  const Rect part{10, 10, 50, 40};
  ASSERT_TRUE(ws_->InvalidateRect(d, &part, false));
  ASSERT_TRUE(ws_->HasUpdateRegion(d));
  ASSERT_TRUE(ws_->UpdateWindow(d));  // sends the paint at once
  // The count must rise without any pumping in between, which tells a paint sent at once from one
  // left in the queue.
  EXPECT_EQ(paints(), settled + 1);
  EXPECT_FALSE(ws_->HasUpdateRegion(d));
}

// One kind of control and the message a click on it should cause. The notification is compared
// only when that message is a command.
struct ClickCase {
  const char* name;
  const char* class_name;
  uint32_t style;
  uint32_t number;        // what reaches the dialog procedure
  uint32_t notification;  // for kMsgCommand
};

TEST_F(FltkWindowSystemTest, ClicksReachTheDialogAsTheMessagesOfEachControl) {
  const ClickCase cases[] = {
      {"push button", kButtonClass, kButtonStyle, kMsgCommand, kButtonClicked},
      {"static text that reports clicks", kStaticClass, kNotifyStaticStyle, kMsgCommand,
       kStaticClicked},
      {"plain static text", kStaticClass, kPlainStaticStyle, kMsgLeftUp, 0},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedMessages().clear();
    const WindowHandle d = MakeDialog(200, 150, 500, 135, "Clicks");
    ASSERT_NE(d, kNoWindow);
    const WindowHandle control = MakeControl(d, c.class_name, "Stop", c.style,
                                             Rect{370, 70, 440, 95}, 3);
    ASSERT_NE(control, kNoWindow);
    PumpFor(d, 100);
    // The point is the middle of the control: (370 + 440) / 2 = 405 and (70 + 95) / 2 = 82 after
    // rounding down.
    ASSERT_TRUE(ClickAt(d, 405, 82));
    ASSERT_TRUE(PumpUntil(d, [&] { return Received(d, c.number); }, 3000));
    if (c.number == kMsgCommand) {
      // The first parameter packs the control's id, 3 as given to MakeControl, with its
      // notification code; the second carries the control's handle.
      EXPECT_TRUE(Received(d, kMsgCommand, PackCommand(3, c.notification)));
      for (const WindowMessage& m : ReceivedMessages()) {
        if (m.number == kMsgCommand) {
          EXPECT_EQ(m.second, control);
        }
      }
      EXPECT_FALSE(Received(d, kMsgLeftDown)) << "the control took the click";
    } else {
      // Plain text lets the click through to the dialog. The point is then in dialog coordinates,
      // (405, 82), not the (35, 12) it would be from the control's own corner.
      EXPECT_TRUE(Received(d, kMsgLeftDown));
      EXPECT_FALSE(Received(d, kMsgCommand));
      for (const WindowMessage& m : ReceivedMessages()) {
        if (m.number == kMsgLeftUp) {
          EXPECT_EQ(m.second, PackPoint(405, 82));
        }
      }
    }
    // The next case puts its dialog in the same place, so this one has to go first or it could
    // take the click.
    ws_->DestroyWindow(d);
  }
}

TEST_F(FltkWindowSystemTest, DisabledDialogIgnoresClicksUntilEnabledAgain) {
  const WindowHandle d = MakeDialog(200, 150, 500, 135, "Disabled");
  const WindowHandle stop = MakeControl(d, kButtonClass, "Stop", kButtonStyle,
                                        Rect{370, 70, 440, 95}, 3);
  ASSERT_NE(stop, kNoWindow);
  PumpFor(d, 100);
  // The result tells whether the window was disabled before the call: false here, true for the
  // later call that enables it.
  EXPECT_FALSE(ws_->EnableWindow(d, false));
  ASSERT_TRUE(ClickAt(d, 405, 82));
  // An absent message cannot be waited for, so the pump runs for a fixed time in which a wrongly
  // accepted click would show up.
  PumpFor(d, 300);
  EXPECT_FALSE(Received(d, kMsgCommand));
  EXPECT_TRUE(ws_->EnableWindow(d, true));
  ASSERT_TRUE(ClickAt(d, 405, 82));
  EXPECT_TRUE(PumpUntil(d, [&] { return Received(d, kMsgCommand, PackCommand(3, 0)); }, 3000));
}

TEST_F(FltkWindowSystemTest, DialogKeysGoThroughNavigation) {
  const WindowHandle d = MakeDialog(100, 100, 552, 403, "Keys");
  const WindowHandle list = MakeControl(d, kListBoxClass, nullptr, kListStyle,
                                        Rect{8, 23, 536, 108}, 4);
  const WindowHandle ok = MakeControl(d, kButtonClass, "OK", kDefaultButtonStyle,
                                      Rect{241, 360, 311, 380}, 1);
  ASSERT_NE(list, kNoWindow);
  ASSERT_NE(ok, kNoWindow);
  // Focus is set explicitly because the next two keys depend on it: Return must work from the
  // list, and Tab must then move on from the list to the button.
  ASSERT_TRUE(ws_->SetFocus(list));
  PumpFor(d, 100);

  // Return with the list focused presses the default button.
  ASSERT_TRUE(Xdotool({"key", "Return"}));
  // PumpUntil offers the key to dialog navigation first, which turns it into a command with the
  // default button's id, 1.
  ASSERT_TRUE(PumpUntil(d, [&] { return Received(d, kMsgCommand, PackCommand(1, 0)); }, 3000));

  // Tab moves the focus to the next tab stop.
  ASSERT_TRUE(Xdotool({"key", "Tab"}));
  ASSERT_TRUE(PumpUntil(d, [&] { return ws_->Focus() == ok; }, 3000));

  // Escape asks the dialog to close.
  ASSERT_TRUE(Xdotool({"key", "Escape"}));
  // The recording procedure only logs the close request, so the dialog still exists for the steps
  // below.
  EXPECT_TRUE(PumpUntil(d, [&] { return Received(d, kMsgClose); }, 3000));

  // With the dialog itself focused, letters arrive as key-down and, after
  // translation, as characters.
  ASSERT_TRUE(ws_->SetFocus(d));
  ReceivedMessages().clear();
  ASSERT_TRUE(Xdotool({"key", "a", "shift+b"}));
  // Keys arrive in the order typed, so once the last character is in the log the earlier ones must
  // be there too. Key-down names the key by its capital, 'A', while the translated character is
  // 'a'.
  EXPECT_TRUE(PumpUntil(d, [&] { return Received(d, kMsgChar, 'B'); }, 3000));
  EXPECT_TRUE(Received(d, kMsgKeyDown, 'A'));
  EXPECT_TRUE(Received(d, kMsgChar, 'a'));
}

TEST_F(FltkWindowSystemTest, FillsAndLinesLandOnExactPixels) {
  const WindowHandle d = MakeDialog(100, 100, 500, 135, "Pixels");
  // The first paint has to be over before drawing starts. The recording procedure draws nothing
  // itself, so it would not restore these pixels if a later paint cleared them.
  PumpFor(d, 200);
  const DcHandle dc = ws_->GetDc(d);
  ASSERT_NE(dc, kNoDc);
  const GdiHandle grey = ws_->CreateSolidBrush(MakeColourWord(0xAA, 0xAA, 0xAA));
  // The right and bottom edges are exclusive: columns 5 to 299 and rows 55 to 74 are filled, which
  // is why the outline below runs to 299 and 74.
  ASSERT_TRUE(ws_->FillRect(dc, Rect{5, 55, 300, 75}, grey));
  const GdiHandle pen = ws_->CreatePen(1, MakeColourWord(0, 0, 0));
  const GdiHandle old_pen = ws_->SelectObject(dc, pen);
  // An outline on the outermost pixels of (5, 55, 300, 75).
  ASSERT_TRUE(ws_->MoveTo(dc, 5, 55));
  ASSERT_TRUE(ws_->LineTo(dc, 299, 55));
  ASSERT_TRUE(ws_->LineTo(dc, 299, 74));
  ASSERT_TRUE(ws_->LineTo(dc, 5, 74));
  // Each line starts where the one before ended, and this one returns to the start, so all four
  // corners get drawn even if a line leaves out its own end point.
  ASSERT_TRUE(ws_->LineTo(dc, 5, 55));
  // The old pen goes back into the device context before the new one is deleted, so that no object
  // is deleted while still selected.
  ws_->SelectObject(dc, old_pen);
  ws_->ReleaseDc(d, dc);
  ws_->DeleteObject(pen);
  ws_->DeleteObject(grey);

  // The samples lie in pairs around the edges: (299, 55) is outline, (298, 73) is fill and (300,
  // 65) is untouched background, so an error of a single pixel shows.
  struct {
    int x, y;
    uint32_t pixel;
  } const expected[] = {
      {5, 55, 0x000000},    {299, 55, 0x000000},  {299, 74, 0x000000}, {5, 74, 0x000000},
      {150, 55, 0x000000},  {5, 65, 0x000000},    {6, 56, 0xAAAAAA},   {298, 73, 0xAAAAAA},
      {150, 65, 0xAAAAAA},  {300, 65, kWhitePixel}, {150, 75, kWhitePixel},
      {4, 65, kWhitePixel}, {150, 54, kWhitePixel},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(PixelAt(d, e.x, e.y), e.pixel) << "at " << e.x << ", " << e.y;
  }
}

TEST_F(FltkWindowSystemTest, DrawingOnTheDialogLeavesItsControlsAlone) {
  const WindowHandle d = MakeDialog(100, 100, 500, 135, "Clip");
  ASSERT_NE(MakeControl(d, kButtonClass, "Stop", kButtonStyle, Rect{370, 70, 440, 95}, 3),
            kNoWindow);
  PumpFor(d, 200);
  const DcHandle dc = ws_->GetDc(d);
  const GdiHandle red = ws_->CreateSolidBrush(MakeColourWord(0xFF, 0, 0));
  // The fill covers the button's rectangle as well; only clipping to the area outside the controls
  // keeps the button from turning red.
  ASSERT_TRUE(ws_->FillRect(dc, Rect{0, 0, 500, 135}, red));
  ws_->ReleaseDc(d, dc);
  ws_->DeleteObject(red);
  // This check also shows that pixels can be read at all. A failed read would satisfy the "not
  // red" check below by itself.
  EXPECT_EQ(PixelAt(d, 10, 10), 0xFF0000u);
  EXPECT_NE(PixelAt(d, 405, 82), 0xFF0000u);
}

TEST_F(FltkWindowSystemTest, FontsResolveAndTextIsMeasuredAndDrawnWhereAligned) {
  const WindowHandle d = MakeDialog(100, 100, 500, 135, "Text");
  PumpFor(d, 200);
  const DcHandle dc = ws_->GetDc(d);
  EXPECT_EQ(ws_->DotsPerInchY(dc), kScreenDpi);
  FontRequest request{};
  request.height = -11;
  request.weight = 180;
  request.quality = kQualityAntialiased;
  request.pitch = kPitchVariable;
  std::snprintf(request.face, sizeof request.face, "%s", "Arial");
  const GdiHandle font = ws_->CreateFont(request);
  ASSERT_NE(font, kNoObject);
  ws_->SelectObject(dc, font);

  Extent x{};
  ASSERT_TRUE(ws_->TextExtent(dc, "X", 1, &x));
  // The face name may resolve to a different font on another machine, so sizes are checked as
  // ranges.
  EXPECT_GE(x.width, 5);
  EXPECT_LE(x.width, 10);
  EXPECT_GE(x.height, 11);
  EXPECT_LE(x.height, 16);
  Extent wide{};
  ASSERT_TRUE(ws_->TextExtent(dc, "XXXXXXXXXX", 10, &wide));
  int32_t fit = 0;
  Extent all{};
  // Half the width of ten equal letters holds five, or four after rounding. If the ten measure 75,
  // the limit is 37: four take 30, and five would need 37.5. The extent returned is that of the
  // whole string, not of the part that fits.
  ASSERT_TRUE(ws_->FitText(dc, "XXXXXXXXXX", 10, wide.width / 2, &fit, &all));
  EXPECT_EQ(all.width, wide.width);
  EXPECT_GE(fit, 4);
  EXPECT_LE(fit, 5);

  // "100" drawn right-aligned into (12, 107, 293, 125) on a white dialog: dark
  // pixels appear only near the right end of that rectangle.
  ws_->SetTransparentText(dc);
  ws_->SetTextColour(dc, MakeColourWord(0x3F, 0x3F, 0x3F));
  Rect r{12, 107, 293, 125};
  EXPECT_GT(ws_->DrawText(dc, "100", 3, &r, kTextRight | kTextWordBreak | kTextNoPrefix), 0);
  ws_->ReleaseDc(d, dc);
  ws_->DeleteObject(font);
  // Ink may appear only within three X widths, plus 2 pixels, of the right edge. With an X 7 wide
  // that is 293 - 21 - 2 = 270, so columns 270 to 292. Anything not pure white counts as ink,
  // including the pale edges of smoothed letters and failed reads. The scan starts above the
  // rectangle and ends below it to catch text drawn on the wrong line.
  int inked_right = 0, inked_elsewhere = 0;
  for (int y = 100; y < 132; ++y) {
    for (int xx = 0; xx < 500; xx += 1) {
      if (PixelAt(d, xx, y) == kWhitePixel) continue;
      if (xx >= 293 - 3 * x.width - 2 && xx < 293 && y >= 107 && y < 125) {
        ++inked_right;
      } else {
        ++inked_elsewhere;
      }
    }
  }
  EXPECT_GT(inked_right, 5);
  EXPECT_EQ(inked_elsewhere, 0);
}

TEST_F(FltkWindowSystemTest, ListBoxesKeepItemsInOrderAndScrollOverTheirExtent) {
  const WindowHandle d = MakeDialog(100, 100, 552, 403, "Lists");
  const WindowHandle list = MakeControl(d, kListBoxClass, nullptr, kListStyle,
                                        Rect{8, 23, 536, 108}, 4);
  // Differs from the first list only in the added style bit, which makes it sort; both get the
  // same items in the same order.
  const WindowHandle sorted = MakeControl(d, kListBoxClass, nullptr, kListStyle | 0x2u,
                                          Rect{8, 139, 536, 223}, 5);
  ASSERT_NE(list, kNoWindow);
  ASSERT_NE(sorted, kNoWindow);
  for (const char* item : {"/media/c.avi", "/media/a.gif", "/media/b.wav"}) {
    EXPECT_GE(ws_->ListAddString(list, item), 0);
    EXPECT_GE(ws_->ListAddString(sorted, item), 0);
  }
  // A null string is refused and adds nothing, so the count below stays at three.
  EXPECT_EQ(ws_->ListAddString(list, nullptr), kListError);
  EXPECT_EQ(ws_->ListCount(list), 3);
  char text[64];
  const char* plain_order[] = {"/media/c.avi", "/media/a.gif", "/media/b.wav"};
  const char* sorted_order[] = {"/media/a.gif", "/media/b.wav", "/media/c.avi"};
  for (int i = 0; i < 3; ++i) {
    // The result is the text's length without the terminator: "/media/c.avi" has 12 characters.
    EXPECT_EQ(ws_->ListItemText(list, i, text, sizeof text), 12);
    EXPECT_STREQ(text, plain_order[i]);
    EXPECT_EQ(ws_->ListItemText(sorted, i, text, sizeof text), 12);
    EXPECT_STREQ(text, sorted_order[i]);
  }
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(ws_->ListItemText(list, 3, text, sizeof text), kListError);

  // Without a wide extent no horizontal scroll bar shows; with one it does,
  // along the bottom of the list.
  PumpFor(d, 200);
  // Samples 48 points, x from 20 to 490, in a row 8 pixels above the list's lower edge. The three
  // items end above it, so it is white until a scroll bar covers it.
  auto bottom_row_white = [&] {
    int white = 0;
    for (int x = 20; x < 500; x += 10) white += PixelAt(d, x, 100) == kWhitePixel;
    return white;
  };
  const int before = bottom_row_white();
  // The list is 536 - 8 = 528 pixels wide, so an extent of 2080 cannot be shown without scrolling.
  ASSERT_TRUE(ws_->ListSetHorizontalExtent(list, 2080));
  EXPECT_EQ(ws_->ListHorizontalExtent(list), 2080);
  PumpFor(d, 200);
  EXPECT_GT(before, 40);
  EXPECT_LT(bottom_row_white(), 10);

  // A click selects the item under the mouse.
  ASSERT_TRUE(ClickAt(d, 60, 30));
  EXPECT_TRUE(PumpUntil(d, [&] { return ws_->ListIsSelected(list, 0); }, 3000));
  EXPECT_FALSE(ws_->ListIsSelected(list, 1));
}

TEST_F(FltkWindowSystemTest, WaitingBlocksInTheDisplayUntilInputOrTimeOut) {
  const WindowHandle d = MakeDialog(200, 150, 500, 135, "Wait");
  ASSERT_NE(MakeControl(d, kButtonClass, "Stop", kButtonStyle, Rect{370, 70, 440, 95}, 3),
            kNoWindow);
  PumpFor(d, 200);
  // Leftover messages are taken out first, so that the timed wait starts with an empty queue.
  WindowMessage m{};
  while (ws_->Peek(kNoWindow, true, &m)) ws_->Dispatch(m);

  const long long wall = NowMs();
  const long long cpu = CpuMs();
  EXPECT_FALSE(ws_->WaitForInput(400));
  const long long waited = NowMs() - wall;
  // The lower bound leaves 20 ms for a wait that ends slightly early.
  EXPECT_GE(waited, 380);
  // Processor time may be at most a quarter of the time waited, so under 100 ms for a wait of 400.
  // A polling loop would use nearly all of it.
  EXPECT_LT(CpuMs() - cpu, waited / 4) << "waiting must not spin";

  // A click while waiting without limit ends the wait.
  const unsigned long xid = FltkNativeWindow(d);
  BackgroundProgram clicker;
  // The click has to come from another process, because this thread will be blocked in the wait.
  // The short sleep gives it time to get there.
  ASSERT_TRUE(clicker.Start({"sh", "-c",
                             "sleep 0.3; xdotool mousemove --window " +
                                 std::to_string(xid) + " 405 82 click 1"}));
  const long long start = NowMs();
  bool got = false;
  // The wait can end for other input, such as the pointer moving onto the button, so it is
  // repeated until the command itself arrives.
  while (!got && NowMs() - start < 5000) {
    ASSERT_TRUE(ws_->WaitForInput(-1));
    while (ws_->Peek(kNoWindow, true, &m)) {
      got = got || m.number == kMsgCommand;
      ws_->Dispatch(m);
    }
  }
  EXPECT_TRUE(got);
  EXPECT_EQ(clicker.Wait(5000), 0);
}

TEST_F(FltkWindowSystemTest, MessageBoxesAnswerFromTheirButtonsAndKeys) {
  const WindowHandle owner = MakeDialog(262, 316, 500, 135, "Compression Status");
  PumpFor(owner, 200);
  // Return takes the default button, Yes; Tab first moves on to No; Escape on a box with a single
  // button still answers OK.
  struct {
    const char* title;
    MessageBoxButtons buttons;
    const char* keys;
    MessageBoxAnswer answer;
  } const cases[] = {
      {"Compressor", MessageBoxButtons::kYesNo, "Return", MessageBoxAnswer::kYes},
      {"Error", MessageBoxButtons::kYesNo, "Tab Return", MessageBoxAnswer::kNo},
      {"Compressor Error", MessageBoxButtons::kOk, "Escape", MessageBoxAnswer::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    BackgroundProgram answerer;
    // Started before the box opens, since MessageBox returns only once answered. The title search
    // is anchored at both ends, so "Compressor" does not match a "Compressor Error" box.
    ASSERT_TRUE(answerer.Start(
        {"sh", "-c", WhenShownShell(c.title) + "sleep 0.2; xdotool key " + c.keys}));
    const MessageBoxAnswer a = ws_->MessageBox(
        owner, "The file:\n/tmp/show/intro.qlz\nalready exists. Overwrite it?", c.title,
        c.buttons);
    EXPECT_EQ(a, c.answer);
    // A nonzero status, such as 3 from the search, means the answering script did not do its part.
    EXPECT_EQ(answerer.Wait(10000), 0);
  }
}

TEST_F(FltkWindowSystemTest, DestroyingADialogRemovesItsControlsAndOwnedDialogs) {
  const WindowHandle owner = MakeDialog(100, 100, 500, 135, "Owner");
  const WindowHandle button = MakeControl(owner, kButtonClass, "Stop", kButtonStyle,
                                          Rect{370, 70, 440, 95}, 3);
  // Created directly because MakeDialog makes only dialogs without an owner. It is not listed for
  // TearDown either: it has to go with its owner.
  const WindowHandle owned =
      ws_->CreateDialog(owner, kDialogStyle, 0, ws_->ProgramInstance(), RecordingProcedure);
  ASSERT_NE(owned, kNoWindow);
  ws_->MoveWindow(owned, 120, 120, 200, 100, true);
  ws_->ShowWindow(owned, true);
  PumpFor(owner, 100);
  // Fetched now because the handle can no longer be used to look it up after the destruction.
  const unsigned long xid = FltkNativeWindow(owner);
  ASSERT_NE(xid, 0u);
  // Posted after the last pump, so the message is still queued when the dialog is destroyed.
  ASSERT_TRUE(ws_->Post(button, kMsgUser, 0, 0));

  ReceivedMessages().clear();
  ASSERT_TRUE(ws_->DestroyWindow(owner));
  EXPECT_FALSE(ws_->IsWindow(owner));
  EXPECT_FALSE(ws_->IsWindow(button));
  EXPECT_FALSE(ws_->IsWindow(owned));
  // One message per dialog is expected, the owned dialog's before its owner's. The button does not
  // report to the recording procedure and adds none.
  ASSERT_EQ(ReceivedMessages().size(), 2u);
  EXPECT_EQ(ReceivedMessages()[0].window, owned);
  EXPECT_EQ(ReceivedMessages()[1].window, owner);
  WindowMessage m{};
  EXPECT_FALSE(ws_->Peek(kNoWindow, false, &m)) << "its queued messages went with it";
  // The server no longer has the window.
  FltkSyncDisplay();
  XWindowAttributes a{};
  XSync(display_, False);
  // A result of 0 means the request failed. The X error it raises goes to the handler installed in
  // SetUp; Xlib's default handler would end the program.
  EXPECT_EQ(XGetWindowAttributes(display_, xid, &a), 0);
}

}  // namespace
}  // namespace qlpack::x11test

namespace qlpack::x11test {
namespace {

// The desktop's chooser (or FLTK's own where none is installed) answers by
// keyboard: the name field takes a full path.
TEST_F(FltkWindowSystemTest, FileDialogsReturnTheChosenPathWithTheDefaultExtension) {
  // A writable array is needed, since mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/qlpack-chooser-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string existing = dir + "/clip.avi";
  std::FILE* f = std::fopen(existing.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("frames", f);
  std::fclose(f);
  static const FileFilter kAllFiles = {"All Files", "*.*"};

  // The default extension is added only to a name that has none: "archive" becomes "archive.qlj",
  // while "named.bin" stays as typed. An empty expected path stands for a cancelled dialog.
  struct {
    const char* title;
    bool save;
    std::string typed;  // empty: cancel with Escape
    std::string expected;
  } const cases[] = {
      {"Filename For Archive", true, dir + "/archive", dir + "/archive.qlj"},
      {"Filename For Archive", true, dir + "/named.bin", dir + "/named.bin"},
      {"Select Files To Compress; hit Cancel when finished", false, existing, existing},
      {"Select Files To Compress; hit Cancel when finished", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.empty() ? "cancel" : c.typed);
    FileDialogRequest request{};
    request.title = c.title;
    request.filters = &kAllFiles;
    request.filter_count = 1;
    request.flags = kFileDialogExplorer;
    request.default_extension = c.save ? "qlj" : nullptr;
    char path[260] = {};
    if (c.save) std::snprintf(path, sizeof path, "%s/clip.qlj", dir.c_str());
    // Copied before the call because the dialog writes its answer into the same buffer; after a
    // cancel the buffer must still equal this copy.
    const std::string initial = path;
    // The save dialog's name field holds the proposed name: it is replaced
    // whole. The open dialog takes a typed path in its location field.
    // (xdotool's "type" takes every later word as text: keys go separately.)
    const std::string select = c.save ? "xdotool key Home shift+End" : "xdotool key ctrl+l";
    const std::string keys = c.typed.empty()
                                 ? "xdotool key Escape"
                                 : select + "; sleep 0.5; xdotool type --delay 20 '" + c.typed +
                                       "'; sleep 0.5; xdotool key Return";
    BackgroundProgram answerer;
    // The answering script has to be running before the dialog opens, as the call below blocks
    // until the dialog is closed.
    ASSERT_TRUE(answerer.Start({"sh", "-c", WhenShownShell(c.title) + "sleep 1; " + keys}));
    const bool chosen = c.save ? ws_->SaveFileDialog(request, path, sizeof path)
                               : ws_->OpenFileDialog(request, path, sizeof path);
    EXPECT_EQ(answerer.Wait(20000), 0);
    EXPECT_EQ(chosen, !c.expected.empty());
    EXPECT_EQ(std::string(path), c.expected.empty() ? initial : c.expected);
  }
  const ProgramResult r = RunProgram({"rm", "-rf", dir}, 10000);
  (void)r;
}

}  // namespace
}  // namespace qlpack::x11test

namespace qlpack::x11test {
namespace {

// Picks the value out of a NAME=value line: from "WIDTH=320" and the name "WIDTH" it returns
// "320". A missing name gives an empty string, which atoi reads as 0. When the last line has no
// newline, the length becomes huge and substr stops at the end of the text.
std::string ShellValue(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "=");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  return text.substr(at + name.size() + 1, end - at - name.size() - 1);
}

TEST_F(FltkWindowSystemTest, MessageBoxIsModalOverItsOwnerAndCentredOnIt) {
  const WindowHandle owner = MakeDialog(262, 316, 500, 135, "Compression Status");
  ASSERT_NE(MakeControl(owner, kButtonClass, "Stop", kButtonStyle, Rect{370, 70, 440, 95}, 3),
            kNoWindow);
  PumpFor(owner, 200);
  const std::string owner_id = std::to_string(FltkNativeWindow(owner));
  char report[] = "/tmp/qlpack-box-XXXXXX";
  // Only the file's name is needed, as the background program's output goes there, so the
  // descriptor is closed at once.
  const int fd = mkstemp(report);
  ASSERT_GE(fd, 0);
  close(fd);
  // While the box is up: where it is, whom it belongs to, and a click on the
  // owner's button, which must not arrive.
  BackgroundProgram user;
  // The order matters: the position is reported and the owner clicked while the box is still up,
  // then the focus is put back on the box in case the click moved it, and only then does Return
  // close it.
  ASSERT_TRUE(user.Start(
      {"sh", "-c",
       WhenShownShell("Compressor Error") + "sleep 0.3; "
       "xdotool getwindowgeometry --shell $w; "
       "if command -v xprop >/dev/null; then xprop -id $w WM_TRANSIENT_FOR; fi; "
       "xdotool mousemove --window " + owner_id + " 405 82 click 1; sleep 0.3; "
       "xdotool windowfocus --sync $w; xdotool key Return"},
      report));
  EXPECT_EQ(ws_->MessageBox(owner, "Could not delete file: \n/tmp/a.gif.", "Compressor Error",
                            MessageBoxButtons::kOk),
            MessageBoxAnswer::kOk);
  EXPECT_EQ(user.Wait(10000), 0);
  // Gives a click that was merely held back, rather than dropped, time to arrive before its
  // absence is checked.
  PumpFor(owner, 300);
  EXPECT_FALSE(Received(owner, kMsgCommand)) << "the owner took no input meanwhile";

  std::FILE* f = std::fopen(report, "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) text += buffer;
  std::fclose(f);
  unlink(report);
  const int x = std::atoi(ShellValue(text, "X").c_str());
  const int y = std::atoi(ShellValue(text, "Y").c_str());
  const int w = std::atoi(ShellValue(text, "WIDTH").c_str());
  const int h = std::atoi(ShellValue(text, "HEIGHT").c_str());
  // Missing geometry output would read as zeros, so this stops the test before the centre is
  // computed from them.
  ASSERT_GT(w, 0) << text;
  // The owner's centre is 262 + 500 / 2 = 512 across and 316 + 135 / 2 = 383 down. The tolerance
  // of 1 covers halves lost in integer division.
  EXPECT_NEAR(x + w / 2, 262 + 250, 1) << text;
  EXPECT_NEAR(y + h / 2, 316 + 67, 1) << text;
  char hex[32];
  // The window id is formatted in lower-case hexadecimal with a 0x prefix to match xprop's output.
  std::snprintf(hex, sizeof hex, "0x%lx", FltkNativeWindow(owner));
  if (ProgramOnPath("xprop")) {  // x11-utils, where installed
    EXPECT_NE(text.find(std::string("window id # ") + hex), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qlpack::x11test

namespace qlpack::x11test {
namespace {

// Without a reachable server the back end is simply not there (the program
// then stays on the terminal); nothing ends the process. Each case runs in a
// fresh process, since a process opens its display once.
TEST(FltkOpenTest, NoReachableDisplayMeansNoBackEnd) {
  // In this style the test program is started anew for each death test, rather than forked with a
  // display that an earlier test may have opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit status, 0 for a null result. The environment change stays
  // in the child, and a back end that ended the process itself with another status would fail the
  // check.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":4999", 1);
        _exit(OpenFltkWindowSystem() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The case above names a server that does not answer; here no display is named at all.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        _exit(OpenFltkWindowSystem() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qlpack::x11test

namespace qlpack::x11test {
namespace {

// What the window manager is asked to offer: a caption always, a close box
// and the other boxes only with a system menu, resizing only with a sizing
// frame (the Motif hints: flags, functions, decorations).
TEST_F(FltkWindowSystemTest, FrameStylesBecomeWindowManagerHints) {
  // Style bits and hints change together. From the first case to the second the style gains
  // 0x00040000 for the sizing frame, the functions go from 0x04 to 0x06 and the decorations from
  // 0x0A to 0x0E.
  struct {
    const char* name;
    uint32_t style;
    unsigned long functions;
    unsigned long decorations;
  } const cases[] = {
      {"caption only", 0x86C00000u, 0x04, 0x02 | 0x08},
      {"caption and sizing frame", 0x86C40000u, 0x04 | 0x02, 0x02 | 0x08 | 0x04},
      {"system menu with boxes", 0x86CB0000u, 0x04 | 0x20 | 0x08 | 0x10,
       0x02 | 0x08 | 0x10 | 0x20 | 0x40},
  };
  const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowHandle d =
        ws_->CreateDialog(kNoWindow, c.style, 0, ws_->ProgramInstance(), RecordingProcedure);
    ASSERT_NE(d, kNoWindow);
    // MakeDialog uses one fixed style, so these dialogs are created by hand and must be listed
    // here for TearDown to destroy them.
    dialogs_.push_back(d);
    ws_->MoveWindow(d, 100, 100, 300, 100, true);
    ws_->ShowWindow(d, true);
    FltkSyncDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display_, FltkNativeWindow(d), motif, 0, 5, False, motif, &type,
                                 &format, &count, &after, &data),
              Success);
    // The request also succeeds when the property is not set, so the status alone does not show
    // that there is data.
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(count, 5u);
    // Xlib hands back 32-bit property items as an array of longs, even where a long has 64 bits,
    // so reading them as 32-bit integers would give wrong fields.
    const auto* hints = reinterpret_cast<const unsigned long*>(data);
    EXPECT_EQ(hints[0], 0x03u);
    EXPECT_EQ(hints[1], c.functions);
    EXPECT_EQ(hints[2], c.decorations);
    XFree(data);
  }
}

}  // namespace
}  // namespace qlpack::x11test
