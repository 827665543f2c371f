// The window behaviours every window-system back end shows, as one typed
// GoogleTest suite: create, show and hide; class names, style words and
// enabling; owners and the queue filter;
// focus and dialog navigation; paint delivery; line counts of laid-out text;
// message boxes; a modal loop with its ticks; waiting without spinning.
// tests/platform instantiates it on the in-memory back end, tests/x11 on the
// X11 back end under the test program's Xvfb. Single-threaded.
//
// A harness H is a ::testing::Test that sets `ws_` in SetUp and provides:
//   WindowHandle NewDialog(WindowHandle owner);  a hidden captioned dialog,
//                                                 destroyed after the test
//   void Settle(WindowHandle dialog);   lets what the system itself still has
//                                       to say arrive and handles it
//   void AnswerNextBox(const char* title, MessageBoxAnswer answer);
//   bool BoxWasAnswered();              the arranged answer was given
//   void InputDuringNextWait(WindowHandle dialog);  input arrives while the
//                                       next wait without limit blocks
// and says in one place, its kTraits, where the back ends must differ:
//   kRealTime   waits take real time (so they must not spin); otherwise the
//               clock moves by exactly the time-outs waited;
//   kRealFonts  widths and line heights come from real fonts; otherwise the
//               fixed metrics (8 x 16 system characters).
// Everything else is asserted alike for both.
#ifndef QLPACK_TESTS_PLATFORM_WINDOW_BEHAVIOUR_SUITE_H_
#define QLPACK_TESTS_PLATFORM_WINDOW_BEHAVIOUR_SUITE_H_

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "platform/window_keys.h"
#include "platform/window_system.h"

namespace qlpack::window_suite {

struct BackEndTraits {
  bool kRealTime;
  bool kRealFonts;
};

inline constexpr uint32_t kDialogStyle = 0x86C00000u;  // popup, clip siblings/children, caption
inline constexpr uint32_t kButtonStyle = 0x50810000u;  // child, visible, border, tab stop
inline constexpr uint32_t kDefaultButtonStyle = 0x50810001u;
inline constexpr uint32_t kHiddenButtonStyle = 0x40810000u;
inline constexpr uint32_t kDisabledButtonStyle = 0x58810000u;
inline constexpr uint32_t kListStyle = 0x50B10101u;  // child, visible, border, scroll bars, tab stop
inline constexpr uint32_t kStaticStyle = 0x50000000u;

// What the dialogs' procedure received, in order; paints are validated as a
// real handler would.
inline std::vector<WindowMessage>& Received() {
  static std::vector<WindowMessage> received;
  return received;
}
inline WindowSystem*& SuiteSystem() {
  static WindowSystem* system = nullptr;
  return system;
}
inline intptr_t SuiteProcedure(WindowHandle window, uint32_t message, uintptr_t first,
                               uintptr_t second) {
  Received().push_back(WindowMessage{window, message, first, second});
  if (message == kMsgPaint) {
    Rect r{};
    SuiteSystem()->EndPaint(window, SuiteSystem()->BeginPaint(window, &r));
  }
  return message == kMsgInitDialog ? 1 : 0;
}
inline int CountReceived(WindowHandle window, uint32_t number) {
  int n = 0;
  for (const WindowMessage& m : Received()) n += m.window == window && m.number == number;
  return n;
}
inline bool GotCommand(WindowHandle dialog, uint32_t id) {
  for (const WindowMessage& m : Received()) {
    if (m.window == dialog && m.number == kMsgCommand && m.first == PackCommand(id, 0)) return true;
  }
  return false;
}
inline long long CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

template <class H>
class WindowBehaviourTest : public H {
 protected:
  void SetUp() override {
    H::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    SuiteSystem() = this->ws_;
    Received().clear();
  }

  WindowSystem& ws() { return *this->ws_; }

  // A shown dialog of client size 300 x 200 at (100, 100).
  WindowHandle ShownDialog(WindowHandle owner = kNoWindow) {
    const WindowHandle d = this->NewDialog(owner);
    EXPECT_NE(d, kNoWindow);
    ws().MoveWindow(d, 100, 100, 300, 200, false);
    ws().ShowWindow(d, true);
    this->Settle(d);
    return d;
  }
  WindowHandle Control(WindowHandle dialog, const char* class_name, const char* text,
                       uint32_t style, int32_t x, int32_t y, int32_t id) {
    const WindowHandle c =
        ws().CreateControl(class_name, text, style, x, y, 70, 24, dialog, ws().ProgramInstance());
    int32_t previous = 0;
    EXPECT_TRUE(ws().SetWindowId(c, id, &previous));
    return c;
  }
  // Handles what is queued, as the toolkit's loop does.
  void Drain(WindowHandle dialog) {
    WindowMessage m{};
    while (ws().Peek(kNoWindow, true, &m)) {
      if (dialog != kNoWindow && ws().HandleDialogNavigation(dialog, m)) continue;
      ws().Translate(m);
      ws().Dispatch(m);
    }
  }
  // A key typed into the focused window, Shift recorded with it.
  void Key(WindowHandle dialog, uint32_t key, bool shift = false) {
    uintptr_t second = 1 | window_keys::kFlagsKnown;
    if (shift) second |= window_keys::kShiftHeld;
    ASSERT_TRUE(ws().Post(ws().Focus(), kMsgKeyDown, key, second));
    ASSERT_TRUE(ws().Post(ws().Focus(), kMsgKeyUp, key, second));
    Drain(dialog);
  }
};

TYPED_TEST_SUITE_P(WindowBehaviourTest);

TYPED_TEST_P(WindowBehaviourTest, CreateShowAndHide) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->NewDialog(kNoWindow);
  ASSERT_NE(d, kNoWindow);
  EXPECT_EQ(CountReceived(d, kMsgInitDialog), 1);
  EXPECT_FALSE(ws.IsVisible(d));
  ws.MoveWindow(d, 100, 100, 300, 200, false);
  const WindowHandle shown = this->Control(d, kButtonClass, "OK", kButtonStyle, 10, 10, 1);
  const WindowHandle hidden = this->Control(d, kButtonClass, "No", kHiddenButtonStyle, 90, 10, 2);
  EXPECT_FALSE(ws.IsVisible(shown)) << "a control is shown only with its dialog";
  EXPECT_EQ(ws.CreateControl(kButtonClass, "", kButtonStyle, 0, 0, 5, 5, shown, 0), kNoWindow)
      << "controls lie on dialogs";

  ws.ShowWindow(d, true);
  this->Settle(d);
  EXPECT_TRUE(ws.IsVisible(d));
  EXPECT_TRUE(ws.IsVisible(shown));
  EXPECT_FALSE(ws.IsVisible(hidden));
  EXPECT_NE(ws.Style(d) & window_style::kVisible, 0u);
  EXPECT_EQ(CountReceived(d, kMsgActivate), 1);

  ws.ShowWindow(hidden, true);
  EXPECT_TRUE(ws.IsVisible(hidden));
  ws.ShowWindow(d, false);
  EXPECT_FALSE(ws.IsVisible(d));
  EXPECT_FALSE(ws.IsVisible(shown));
  EXPECT_EQ(ws.Style(d) & window_style::kVisible, 0u);
  ws.ShowWindow(d, true);
  this->Settle(d);
  EXPECT_EQ(CountReceived(d, kMsgActivate), 2);
}

TYPED_TEST_P(WindowBehaviourTest, ClassNamesStylesAndEnabling) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->ShownDialog();
  // Creators' class names match ignoring case; ClassName reports the kind's
  // own name, cut to the buffer, and an empty one for an unknown window.
  struct Case {
    const char* asked;
    const char* reported;
  } const cases[] = {
      {"button", kButtonClassName}, {"Static", kStaticClassName}, {"LISTBOX", kListBoxClassName}};
  char name[32];
  for (const Case& c : cases) {
    const WindowHandle w =
        ws.CreateControl(c.asked, "", kButtonStyle, 0, 0, 10, 10, d, ws.ProgramInstance());
    ASSERT_NE(w, kNoWindow) << c.asked;
    EXPECT_EQ(ws.ClassName(w, name, sizeof name), std::strlen(c.reported)) << c.asked;
    EXPECT_STREQ(name, c.reported);
  }
  EXPECT_EQ(ws.CreateControl("EDIT", "", kButtonStyle, 0, 0, 10, 10, d, 0), kNoWindow);
  EXPECT_EQ(ws.CreateControl(nullptr, "", kButtonStyle, 0, 0, 10, 10, d, 0), kNoWindow);
  EXPECT_EQ(ws.ClassName(d, name, 4), 3u);
  EXPECT_STREQ(name, "Dia");
  std::strcpy(name, "stale");
  EXPECT_EQ(ws.ClassName(0x7FFFFFF0, name, sizeof name), 0u);
  EXPECT_STREQ(name, "");

  // Style reports kDisabled and kVisible as the window is now; EnableWindow
  // answers whether the window was disabled, and only disabling the focused
  // window drops the focus.
  const WindowHandle ok = this->Control(d, kButtonClass, "OK", kButtonStyle, 10, 40, 1);
  const WindowHandle off = this->Control(d, kButtonClass, "Off", kDisabledButtonStyle, 90, 40, 2);
  EXPECT_EQ(ws.Style(ok) & window_style::kDisabled, 0u);
  EXPECT_NE(ws.Style(off) & window_style::kDisabled, 0u);
  EXPECT_TRUE(ws.EnableWindow(off, true));
  EXPECT_EQ(ws.Style(off) & window_style::kDisabled, 0u);
  EXPECT_FALSE(ws.EnableWindow(off, true));
  ASSERT_TRUE(ws.SetFocus(ok));
  EXPECT_FALSE(ws.EnableWindow(off, false));
  EXPECT_NE(ws.Style(off) & window_style::kDisabled, 0u);
  EXPECT_EQ(ws.Focus(), ok);
  EXPECT_FALSE(ws.EnableWindow(kNoWindow, true));
  EXPECT_EQ(ws.Style(kNoWindow), 0u);

  // ScreenToClient undoes ClientToScreen, whatever frame the window has.
  for (WindowHandle w : {d, ok}) {
    Point p{7, 9};
    ASSERT_TRUE(ws.ClientToScreen(w, &p));
    ASSERT_TRUE(ws.ScreenToClient(w, &p));
    EXPECT_EQ(p, (Point{7, 9}));
  }
  EXPECT_FALSE(ws.ScreenToClient(ok, nullptr));
  Point untouched{7, 9};
  EXPECT_FALSE(ws.ScreenToClient(kNoWindow, &untouched));
  EXPECT_EQ(untouched, (Point{7, 9}));

  ws.ShowWindow(ok, false);
  EXPECT_EQ(ws.Style(ok) & window_style::kVisible, 0u);
  EXPECT_NE(ws.Style(d) & window_style::kVisible, 0u);
}

TYPED_TEST_P(WindowBehaviourTest, OwnedDialogsAreApartFromTheirOwnerAndGoFirst) {
  WindowSystem& ws = this->ws();
  const WindowHandle owner = this->ShownDialog();
  const WindowHandle owned = this->ShownDialog(owner);
  const WindowHandle control = this->Control(owner, kButtonClass, "OK", kButtonStyle, 10, 10, 1);
  EXPECT_EQ(ws.Parent(owned), owner);
  EXPECT_EQ(ws.Parent(control), owner);
  this->Drain(kNoWindow);

  // The queue filter takes the owner and what lies on it, not what it owns.
  ASSERT_TRUE(ws.Post(owned, kMsgUser, 1, 0));
  ASSERT_TRUE(ws.Post(control, kMsgUser, 2, 0));
  WindowMessage m{};
  ASSERT_TRUE(ws.Peek(owner, true, &m));
  EXPECT_EQ(m.window, control);
  EXPECT_FALSE(ws.Peek(owner, false, &m));
  ASSERT_TRUE(ws.Peek(owned, false, &m));
  EXPECT_EQ(m.first, 1u);

  // Destroying the owner destroys what it owns first and purges the queue.
  Received().clear();
  ASSERT_TRUE(ws.DestroyWindow(owner));
  std::vector<WindowHandle> destroyed;
  for (const WindowMessage& r : Received()) {
    if (r.number == kMsgDestroy) destroyed.push_back(r.window);
  }
  EXPECT_EQ(destroyed, (std::vector<WindowHandle>{owned, owner}));
  for (WindowHandle w : {owner, owned, control}) EXPECT_FALSE(ws.IsWindow(w));
  EXPECT_FALSE(ws.Peek(kNoWindow, false, &m));
  EXPECT_FALSE(ws.DestroyWindow(owner));
}

TYPED_TEST_P(WindowBehaviourTest, FocusAndNavigationKeys) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->NewDialog(kNoWindow);
  ws.MoveWindow(d, 100, 100, 400, 200, false);
  const WindowHandle list = this->Control(d, kListBoxClass, nullptr, kListStyle, 10, 10, 4);
  this->Control(d, kButtonClass, "Hidden", kHiddenButtonStyle, 90, 10, 5);
  this->Control(d, kButtonClass, "Off", kDisabledButtonStyle, 170, 10, 6);
  const WindowHandle ok = this->Control(d, kButtonClass, "OK", kDefaultButtonStyle, 10, 60, 1);
  const WindowHandle cancel = this->Control(d, kButtonClass, "Cancel", kButtonStyle, 90, 60, 2);
  this->Control(d, kStaticClass, "Text", kStaticStyle, 10, 100, 7);
  ws.ShowWindow(d, true);
  this->Settle(d);
  EXPECT_EQ(ws.Focus(), list) << "showing focuses the first tab stop";

  // Tab and Shift+Tab cycle over the visible, enabled tab stops.
  struct Step {
    uint32_t key;
    bool shift;
    WindowHandle focus;
  } const steps[] = {
      {kKeyTab, false, ok}, {kKeyTab, false, cancel}, {kKeyTab, false, list},
      {kKeyTab, true, cancel}, {kKeyTab, true, ok},
  };
  for (const Step& s : steps) {
    this->Key(d, s.key, s.shift);
    EXPECT_EQ(ws.Focus(), s.focus);
  }

  // Return presses the focused button, else the default one; Escape asks to
  // close. The keys' characters never reach the dialog.
  ASSERT_TRUE(ws.SetFocus(cancel));
  this->Key(d, kKeyReturn);
  EXPECT_TRUE(GotCommand(d, 2));
  ASSERT_TRUE(ws.SetFocus(list));
  this->Key(d, kKeyReturn);
  EXPECT_TRUE(GotCommand(d, 1));
  this->Key(d, kKeyEscape);
  EXPECT_EQ(CountReceived(d, kMsgClose), 1);
  EXPECT_EQ(CountReceived(d, kMsgChar), 0);

  // A disabled window loses the focus.
  ASSERT_TRUE(ws.SetFocus(cancel));
  ws.EnableWindow(cancel, false);
  EXPECT_EQ(ws.Focus(), kNoWindow);

  // Other keys are the caller's; a disabled dialog does not navigate.
  EXPECT_FALSE(ws.HandleDialogNavigation(d, WindowMessage{list, kMsgKeyDown, 'A', 1}));
  EXPECT_TRUE(ws.HandleDialogNavigation(d, WindowMessage{list, kMsgChar, kKeyTab, 1}));
  ws.EnableWindow(d, false);
  EXPECT_FALSE(ws.HandleDialogNavigation(d, WindowMessage{list, kMsgKeyDown, kKeyTab, 1}));
}

TYPED_TEST_P(WindowBehaviourTest, PaintGoesToShownDialogsOncePerInvalidation) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->NewDialog(kNoWindow);
  ws.MoveWindow(d, 100, 100, 300, 200, false);
  const WindowHandle button = this->Control(d, kButtonClass, "OK", kButtonStyle, 10, 10, 1);
  WindowMessage m{};
  ASSERT_TRUE(ws.InvalidateRect(d, nullptr, true));
  EXPECT_FALSE(ws.HasUpdateRegion(d)) << "hidden dialogs are not painted";
  EXPECT_FALSE(ws.Peek(d, false, &m));

  ws.ShowWindow(d, true);
  this->Settle(d);
  EXPECT_GE(CountReceived(d, kMsgPaint), 1);
  EXPECT_FALSE(ws.HasUpdateRegion(d));
  EXPECT_FALSE(ws.Peek(d, false, &m));

  // One invalidation, one paint, for the dialog's own filter only.
  const WindowHandle other = this->ShownDialog();
  this->Drain(kNoWindow);
  Received().clear();
  const Rect part{10, 10, 50, 40};
  ASSERT_TRUE(ws.InvalidateRect(d, &part, false));
  ASSERT_TRUE(ws.InvalidateRect(button, nullptr, true));  // controls paint themselves
  EXPECT_FALSE(ws.Peek(other, false, &m));
  EXPECT_FALSE(ws.Peek(button, false, &m) && m.number == kMsgPaint);
  ASSERT_TRUE(ws.Peek(d, true, &m));
  EXPECT_EQ(m.window, d);
  EXPECT_EQ(m.number, static_cast<uint32_t>(kMsgPaint));
  ws.Dispatch(m);
  this->Drain(kNoWindow);
  EXPECT_EQ(CountReceived(d, kMsgPaint), 1);
  EXPECT_EQ(CountReceived(button, kMsgPaint), 0);

  // A region left when the dialog is hidden is dropped.
  ASSERT_TRUE(ws.InvalidateRect(d, &part, false));
  ws.ShowWindow(d, false);
  EXPECT_FALSE(ws.HasUpdateRegion(d));
  EXPECT_FALSE(ws.Peek(d, false, &m));
}

TYPED_TEST_P(WindowBehaviourTest, LaidOutTextTakesTheLinesOfTheSharedRule) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->ShownDialog();
  const DcHandle dc = ws.GetDc(d);
  ASSERT_NE(dc, kNoDc);
  auto width = [&](const char* text) {
    Extent e{};
    EXPECT_TRUE(ws.TextExtent(dc, text, std::strlen(text), &e));
    return e.width;
  };
  Extent line{};
  ASSERT_TRUE(ws.TextExtent(dc, "X", 1, &line));
  ASSERT_GT(line.height, 0);
  if (!TestFixture::kTraits.kRealFonts) {
    EXPECT_EQ(line, (Extent{8, 16}));
  }
  struct Case {
    const char* text;
    uint32_t flags;
    int32_t width;
    int32_t lines;
  } const cases[] = {
      {"one line", 0, 1000, 1},
      {"one\ntwo\nthree", 0, 1000, 3},
      {"aa bb cc", kTextWordBreak, width("aa bb"), 2},
      {"aa bb cc", kTextWordBreak, width("aa"), 3},
      {"aa bb cc", kTextWordBreak | kTextSingleLine, width("aa"), 1},
      {"averyveryverylongword", kTextWordBreak, width("avery"), 1},
      {"&a &b", kTextWordBreak, width("a b"), 1},  // mnemonic markers take no room
      {"&a &b", kTextWordBreak | kTextNoPrefix, width("a b"), 2},
  };
  for (const Case& c : cases) {
    Rect r{0, 0, c.width, 200};
    EXPECT_EQ(ws.DrawText(dc, c.text, std::strlen(c.text), &r, c.flags), c.lines * line.height)
        << '"' << c.text << "\" in " << c.width;
  }
  EXPECT_TRUE(ws.ReleaseDc(d, dc));
}

TYPED_TEST_P(WindowBehaviourTest, MessageBoxesGiveTheButtonChosen) {
  WindowSystem& ws = this->ws();
  const WindowHandle owner = this->ShownDialog();
  struct Case {
    const char* title;
    MessageBoxButtons buttons;
    MessageBoxAnswer answer;
  } const cases[] = {
      {"Question Yes", MessageBoxButtons::kYesNo, MessageBoxAnswer::kYes},
      {"Question No", MessageBoxButtons::kYesNo, MessageBoxAnswer::kNo},
      {"Note", MessageBoxButtons::kOk, MessageBoxAnswer::kOk},
  };
  for (const Case& c : cases) {
    this->AnswerNextBox(c.title, c.answer);
    EXPECT_EQ(ws.MessageBox(owner, "The file:\n/tmp/x/intro.qlz\nalready exists.", c.title,
                            c.buttons),
              c.answer)
        << c.title;
    EXPECT_TRUE(this->BoxWasAnswered()) << c.title;
  }
  EXPECT_TRUE(ws.IsWindow(owner));
}

TYPED_TEST_P(WindowBehaviourTest, ModalLoopTicksUntilTheDialogCloses) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->ShownDialog();
  this->Drain(d);
  constexpr int32_t kTick = 30;
  std::vector<uint32_t> ticks{ws.Milliseconds()};
  while (CountReceived(d, kMsgClose) == 0 && ticks.size() < 50) {
    if (!ws.WaitForInput(kTick)) {
      ticks.push_back(ws.Milliseconds());
      if (ticks.size() == 4) {
        ASSERT_TRUE(ws.Post(d, kMsgClose, 0, 0));
      }
    }
    this->Drain(d);
  }
  ASSERT_EQ(ticks.size(), 4u) << "three ticks, then the close ends the loop";
  for (size_t i = 1; i < ticks.size(); ++i) {
    const uint32_t step = ticks[i] - ticks[i - 1];
    if (TestFixture::kTraits.kRealTime) {
      EXPECT_GE(step, static_cast<uint32_t>(kTick - 2));
    } else {
      EXPECT_EQ(step, static_cast<uint32_t>(kTick));
    }
  }
}

TYPED_TEST_P(WindowBehaviourTest, WaitingBlocksWithoutSpinning) {
  WindowSystem& ws = this->ws();
  const WindowHandle d = this->ShownDialog();
  this->Drain(d);
  const uint32_t start = ws.Milliseconds();
  const long long cpu = CpuMilliseconds();
  EXPECT_FALSE(ws.WaitForInput(300));
  const uint32_t waited = ws.Milliseconds() - start;
  if (TestFixture::kTraits.kRealTime) {
    EXPECT_GE(waited, 290u);
    EXPECT_LT(CpuMilliseconds() - cpu, static_cast<long long>(waited) / 4)
        << "waiting must not spin";
  } else {
    EXPECT_EQ(waited, 300u);
  }

  // Queued input ends a wait at once; so does input arriving during one.
  ASSERT_TRUE(ws.Post(d, kMsgUser, 0, 0));
  const uint32_t posted = ws.Milliseconds();
  EXPECT_TRUE(ws.WaitForInput(5000));
  EXPECT_LT(ws.Milliseconds() - posted, 1000u);
  this->Drain(d);
  this->InputDuringNextWait(d);
  EXPECT_TRUE(ws.WaitForInput(-1));
  WindowMessage m{};
  EXPECT_TRUE(ws.Peek(kNoWindow, false, &m));
  this->Drain(d);
}

REGISTER_TYPED_TEST_SUITE_P(WindowBehaviourTest, CreateShowAndHide, ClassNamesStylesAndEnabling,
                            OwnedDialogsAreApartFromTheirOwnerAndGoFirst, FocusAndNavigationKeys,
                            PaintGoesToShownDialogsOncePerInvalidation,
                            LaidOutTextTakesTheLinesOfTheSharedRule,
                            MessageBoxesGiveTheButtonChosen, ModalLoopTicksUntilTheDialogCloses,
                            WaitingBlocksWithoutSpinning);

}  // namespace qlpack::window_suite

#endif  // QLPACK_TESTS_PLATFORM_WINDOW_BEHAVIOUR_SUITE_H_
