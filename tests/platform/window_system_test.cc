// The in-memory window system: its fixed metrics, the queue and its filters,
// painting, controls' own input handling, dialog navigation, destruction, the
// responder-driven boxes and file dialogs, and the process-wide back end.
#include "platform/memory_window_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace qlpack {
namespace {

constexpr uint32_t kCaptionDialog = 0x86C00000u;

// Records what each dialog's procedure receives.
struct Received {
  WindowHandle window;
  uint32_t number;
  uintptr_t first;
  uintptr_t second;
};
std::vector<Received> g_received;

intptr_t RecordingProcedure(WindowHandle window, uint32_t message, uintptr_t first,
                            uintptr_t second) {
  g_received.push_back(Received{window, message, first, second});
  return message == kMsgInitDialog ? 1 : 0;
}

class MemoryWindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { g_received.clear(); }

  WindowHandle Dialog(uint32_t style = kCaptionDialog, WindowHandle owner = kNoWindow) {
    return ws_.CreateDialog(owner, style, 0, ws_.ProgramInstance(), RecordingProcedure);
  }

  std::vector<uint32_t> NumbersFor(WindowHandle window) const {
    std::vector<uint32_t> numbers;
    for (const Received& r : g_received) {
      if (r.window == window) numbers.push_back(r.number);
    }
    return numbers;
  }

  MemoryWindowSystem ws_;
};

TEST_F(MemoryWindowSystemTest, FrameMetricsPerStyle) {
  struct Case {
    uint32_t style;
    Rect insets;  // left, top, right, bottom
  };
  const Case cases[] = {
      {0x86000000u, {0, 0, 0, 0}},
      {0x86800000u, {1, 1, 1, 1}},
      {0x86C00000u, {3, 22, 3, 3}},
      {0x86C40000u, {7, 26, 7, 7}},
      {0x86CB0000u, {3, 22, 3, 3}},
  };
  for (const Case& c : cases) {
    Rect r{0, 0, 100, 50};
    ASSERT_TRUE(ws_.AdjustOuterRect(&r, c.style, false, 0));
    EXPECT_EQ(r, (Rect{-c.insets.left, -c.insets.top, 100 + c.insets.right, 50 + c.insets.bottom}))
        << std::hex << c.style;
    // A new dialog has a client area of 0 x 0 inside that frame.
    const WindowHandle d = Dialog(c.style);
    Rect outer{};
    Rect client{};
    ASSERT_TRUE(ws_.OuterRect(d, &outer));
    ASSERT_TRUE(ws_.ClientRect(d, &client));
    EXPECT_EQ(client, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(outer.right - outer.left, c.insets.left + c.insets.right);
    EXPECT_EQ(outer.bottom - outer.top, c.insets.top + c.insets.bottom);
  }
  EXPECT_EQ(ws_.ScreenSize(), (Extent{800, 600}));
  const DcHandle screen = ws_.GetDc(kNoWindow);
  EXPECT_EQ(ws_.DotsPerInchY(screen), 96);
  EXPECT_TRUE(ws_.ReleaseDc(kNoWindow, screen));
}

TEST_F(MemoryWindowSystemTest, CreateDialogSendsInitAndStaysHidden) {
  const WindowHandle d = Dialog();
  ASSERT_NE(d, kNoWindow);
  EXPECT_EQ(NumbersFor(d), (std::vector<uint32_t>{kMsgInitDialog}));
  EXPECT_FALSE(ws_.IsVisible(d));
  EXPECT_EQ(ws_.InstanceOf(d), ws_.ProgramInstance());
  char name[16];
  ws_.ClassName(d, name, sizeof(name));
  EXPECT_STREQ(name, "Dialog");
  EXPECT_EQ(Dialog(kCaptionDialog, 0x12345), kNoWindow);  // unknown owner
}

TEST_F(MemoryWindowSystemTest, ChildGeometryFollowsTheParent) {
  const WindowHandle d = Dialog();
  ASSERT_TRUE(ws_.MoveWindow(d, 100, 50, 206, 125, false));
  const WindowHandle b =
      ws_.CreateControl("button", "OK", 0x50810000u, 10, 20, 70, 25, d, ws_.ProgramInstance());
  ASSERT_NE(b, kNoWindow);
  Rect outer{};
  ASSERT_TRUE(ws_.OuterRect(b, &outer));
  EXPECT_EQ(outer, (Rect{100 + 3 + 10, 50 + 22 + 20, 100 + 3 + 80, 50 + 22 + 45}));
  Rect client{};
  ASSERT_TRUE(ws_.ClientRect(b, &client));  // the button's one-pixel border
  EXPECT_EQ(client, (Rect{0, 0, 68, 23}));
  EXPECT_EQ(ws_.CreateControl("EDIT", "", 0, 0, 0, 1, 1, d, 0), kNoWindow);
  EXPECT_EQ(ws_.CreateControl("STATIC", "", 0, 0, 0, 1, 1, kNoWindow, 0), kNoWindow);
}

TEST_F(MemoryWindowSystemTest, QueueOrderFiltersAndPaintComesLast) {
  const WindowHandle a = Dialog();
  const WindowHandle owned = Dialog(kCaptionDialog, a);
  const WindowHandle child = ws_.CreateControl("STATIC", "", 0x50000100u, 0, 0, 10, 10, a, 0);
  ASSERT_TRUE(ws_.MoveWindow(a, 0, 0, 100, 100, false));
  ASSERT_TRUE(ws_.ShowWindow(a, true));  // needs painting now
  ASSERT_TRUE(ws_.Post(owned, kMsgUser, 1, 0));
  ASSERT_TRUE(ws_.Post(child, kMsgUser, 2, 0));
  ASSERT_TRUE(ws_.Post(a, kMsgUser, 3, 0));
  EXPECT_FALSE(ws_.Post(0x999, kMsgUser, 0, 0));

  WindowMessage m{};
  // Peeking without removing leaves the message.
  ASSERT_TRUE(ws_.Peek(a, false, &m));
  EXPECT_EQ(m.first, 2u);
  EXPECT_EQ(ws_.QueuedMessageCount(), 3u);
  // The filter takes the window and its children, not the dialogs it owns.
  std::vector<uintptr_t> order;
  while (ws_.Peek(a, true, &m) && m.number != kMsgPaint) order.push_back(m.first);
  EXPECT_EQ(order, (std::vector<uintptr_t>{2, 3}));
  EXPECT_EQ(m.number, static_cast<uint32_t>(kMsgPaint));
  EXPECT_EQ(m.window, a);
  ws_.Dispatch(m);  // nobody paints: the default validates
  EXPECT_FALSE(ws_.HasUpdateRegion(a));
  ASSERT_TRUE(ws_.Peek(kNoWindow, true, &m));
  EXPECT_EQ(m.window, owned);
  EXPECT_FALSE(ws_.Peek(kNoWindow, true, &m));
  EXPECT_EQ(m.window, kNoWindow);
}

TEST_F(MemoryWindowSystemTest, PaintingHandsOutTheUpdateRegionOnce) {
  const WindowHandle d = Dialog();
  ASSERT_TRUE(ws_.MoveWindow(d, 0, 0, 106, 75, false));
  ASSERT_TRUE(ws_.ShowWindow(d, true));
  ASSERT_TRUE(ws_.HasUpdateRegion(d));
  Rect area{};
  const DcHandle dc = ws_.BeginPaint(d, &area);
  ASSERT_NE(dc, kNoDc);
  EXPECT_EQ(area, (Rect{0, 0, 100, 50}));
  EXPECT_FALSE(ws_.HasUpdateRegion(d));
  EXPECT_FALSE(ws_.ReleaseDc(d, dc));  // a painting context ends with EndPaint
  EXPECT_TRUE(ws_.EndPaint(d, dc));
  const Rect part{10, 10, 20, 20};
  ASSERT_TRUE(ws_.InvalidateRect(d, &part, false));
  ASSERT_TRUE(ws_.InvalidateRect(d, &part, false));
  ws_.ClearDrawCalls();
  EXPECT_TRUE(ws_.EndPaint(d, ws_.BeginPaint(d, &area)));
  EXPECT_EQ(area, part);
  EXPECT_TRUE(ws_.draw_calls().empty());  // no erase asked
  // Hidden windows are never painted.
  ASSERT_TRUE(ws_.ShowWindow(d, false));
  ASSERT_TRUE(ws_.InvalidateRect(d, nullptr, true));
  EXPECT_FALSE(ws_.HasUpdateRegion(d));
  ws_.UpdateWindow(d);
  EXPECT_TRUE(ws_.draw_calls().empty());
}

TEST_F(MemoryWindowSystemTest, ControlsTurnClicksIntoCommands) {
  const WindowHandle d = Dialog();
  const WindowHandle button = ws_.CreateControl("BUTTON", "Stop", 0x50810000u, 0, 0, 70, 25, d, 0);
  const WindowHandle quiet = ws_.CreateControl("STATIC", "x", 0x50000000u, 0, 30, 70, 10, d, 0);
  const WindowHandle label = ws_.CreateControl("STATIC", "y", 0x50000100u, 0, 40, 70, 10, d, 0);
  const WindowHandle list = ws_.CreateControl("LISTBOX", "", 0x50B10101u, 0, 60, 70, 80, d, 0);
  int32_t previous = -1;
  ASSERT_TRUE(ws_.SetWindowId(button, 3, &previous));
  EXPECT_EQ(previous, 0);
  ASSERT_TRUE(ws_.SetWindowId(label, 2, &previous));
  ASSERT_TRUE(ws_.SetWindowId(list, 4, &previous));
  ws_.ListAddString(list, "one");
  ws_.ListAddString(list, "two");

  ws_.Click(button);
  ws_.Click(quiet);  // no notify style: silent
  ws_.DoubleClick(label);
  ws_.ClickListItem(list, 1);
  WindowMessage m{};
  while (ws_.Peek(kNoWindow, true, &m)) ws_.Dispatch(m);
  std::vector<std::pair<uintptr_t, WindowHandle>> commands;
  for (const Received& r : g_received) {
    if (r.number == kMsgCommand) commands.emplace_back(r.first, r.second);
  }
  const std::vector<std::pair<uintptr_t, WindowHandle>> expected = {
      {PackCommand(3, kButtonClicked), button},
      {PackCommand(2, kStaticClicked), label},
      {PackCommand(2, kStaticDoubleClicked), label},
      {PackCommand(2, kStaticClicked), label},
      {PackCommand(4, kListSelectionChanged), list},
  };
  EXPECT_EQ(commands, expected);
  EXPECT_TRUE(ws_.ListIsSelected(list, 1));
  EXPECT_FALSE(ws_.ListIsSelected(list, 0));
  EXPECT_EQ(ws_.Focus(), list);

  // Disabled windows, or children of a disabled dialog, get no input.
  g_received.clear();
  ws_.EnableWindow(button, false);
  ws_.Click(button);
  ws_.EnableWindow(button, true);
  ws_.EnableWindow(d, false);
  ws_.Click(button);
  while (ws_.Peek(kNoWindow, true, &m)) ws_.Dispatch(m);
  EXPECT_TRUE(g_received.empty());
}

TEST_F(MemoryWindowSystemTest, TranslateMakesCharactersFromKeys) {
  const WindowHandle d = Dialog();
  ws_.SetFocus(d);
  struct Case {
    uint32_t key;
    bool shift;
    bool caps;
    uintptr_t character;  // 0: none
  };
  const Case cases[] = {
      {'A', false, false, 'a'}, {'A', true, false, 'A'}, {'A', false, true, 'A'},
      {'A', true, true, 'a'},   {'7', false, false, '7'}, {kKeyReturn, false, false, '\r'},
      {kKeyShift, true, false, 0},
  };
  for (const Case& c : cases) {
    ws_.SetKeyDown(kKeyShift, c.shift);
    ws_.SetKeyToggled(kKeyCapsLock, c.caps);
    const WindowMessage down{d, kMsgKeyDown, c.key, 1};
    EXPECT_EQ(ws_.Translate(down), c.character != 0);
    WindowMessage m{};
    if (c.character != 0) {
      ASSERT_TRUE(ws_.Peek(kNoWindow, true, &m));
      EXPECT_EQ(m.number, static_cast<uint32_t>(kMsgChar));
      EXPECT_EQ(m.first, c.character);
    }
    EXPECT_FALSE(ws_.Peek(kNoWindow, false, &m));
  }
}

TEST_F(MemoryWindowSystemTest, DestroyGoesOwnedFirstThenTheTreeAndPurgesTheQueue) {
  const WindowHandle owner = Dialog();
  const WindowHandle owned = Dialog(kCaptionDialog, owner);
  const WindowHandle child = ws_.CreateControl("STATIC", "", 0x50000000u, 0, 0, 5, 5, owner, 0);
  ws_.SetFocus(child);
  ws_.Post(child, kMsgUser, 0, 0);
  ws_.Post(owned, kMsgUser, 0, 0);
  g_received.clear();
  ASSERT_TRUE(ws_.DestroyWindow(owner));
  std::vector<WindowHandle> destroyed;
  for (const Received& r : g_received) {
    if (r.number == kMsgDestroy) destroyed.push_back(r.window);
  }
  EXPECT_EQ(destroyed, (std::vector<WindowHandle>{owned, owner}));
  EXPECT_FALSE(ws_.IsWindow(child));
  EXPECT_FALSE(ws_.IsWindow(owned));
  EXPECT_EQ(ws_.QueuedMessageCount(), 0u);
  EXPECT_EQ(ws_.Focus(), kNoWindow);
  EXPECT_FALSE(ws_.DestroyWindow(owner));
}

TEST_F(MemoryWindowSystemTest, DrawingObjectsAndSelection) {
  const WindowHandle d = Dialog();
  ws_.MoveWindow(d, 0, 0, 46, 45, false);
  const DcHandle dc = ws_.GetDc(d);
  const GdiHandle brush = ws_.CreateSolidBrush(MakeColourWord(1, 2, 3));
  const GdiHandle original = ws_.SelectObject(dc, brush);
  EXPECT_NE(original, kNoObject);
  EXPECT_EQ(ws_.SelectedBrush(dc), brush);
  EXPECT_FALSE(ws_.DeleteObject(brush));  // still selected
  EXPECT_EQ(ws_.SelectObject(dc, original), brush);
  EXPECT_TRUE(ws_.DeleteObject(brush));
  EXPECT_FALSE(ws_.DeleteObject(brush));
  EXPECT_TRUE(ws_.DeleteObject(ws_.GetStockObject(kStockBlackPen)));  // stock: kept
  EXPECT_EQ(ws_.SelectObject(dc, kNoObject), kNoObject);
  EXPECT_EQ(ws_.LiveObjectCount(), 0u);

  FontRequest request{};
  request.height = -11;
  std::strcpy(request.face, "Arial");
  const GdiHandle font = ws_.CreateFont(request);
  ws_.SelectObject(dc, font);
  Extent extent{};
  ASSERT_TRUE(ws_.TextExtent(dc, "abcd", 4, &extent));
  EXPECT_EQ(extent, (Extent{4 * 6, 11}));  // (11 + 1) / 2 wide, 11 high
  int32_t fit = -1;
  ASSERT_TRUE(ws_.FitText(dc, "abcdefgh", 8, 20, &fit, &extent));
  EXPECT_EQ(fit, 3);
  EXPECT_EQ(extent.width, 48);
  ASSERT_TRUE(ws_.FitText(dc, "ab", 2, 500, &fit, &extent));
  EXPECT_EQ(fit, 2);
  ws_.SelectObject(dc, ws_.GetStockObject(kStockSystemFont));
  ASSERT_TRUE(ws_.TextExtent(dc, "X", 1, &extent));
  EXPECT_EQ(extent, (Extent{8, 16}));
  Rect r{0, 0, 40, 100};
  // Lines break between words; "twelve" is wider than 5 characters and stays whole.
  EXPECT_EQ(ws_.DrawText(dc, "twelve chars", 12, &r, kTextWordBreak), 32);
  EXPECT_EQ(ws_.DrawText(dc, "twelve chars", 12, &r, kTextSingleLine), 16);
  EXPECT_TRUE(ws_.DeleteObject(font));
  EXPECT_TRUE(ws_.ReleaseDc(d, dc));
  EXPECT_FALSE(ws_.ReleaseDc(d, dc));
}

TEST_F(MemoryWindowSystemTest, ListBoxesSortWhenAskedAndReportBadIndexes) {
  const WindowHandle d = Dialog();
  const WindowHandle sorted = ws_.CreateControl("LISTBOX", "", 0x50B10103u, 0, 0, 50, 50, d, 0);
  for (const char* s : {"pear", "apple", "quince"}) ws_.ListAddString(sorted, s);
  char text[16];
  std::vector<std::string> items;
  for (int32_t i = 0; i < ws_.ListCount(sorted); ++i) {
    ws_.ListItemText(sorted, i, text, sizeof(text));
    items.push_back(text);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"apple", "pear", "quince"}));
  EXPECT_EQ(ws_.ListItemText(sorted, 3, text, sizeof(text)), kListError);
  EXPECT_EQ(ws_.ListAddString(d, "not a list"), kListError);
  EXPECT_EQ(ws_.ListAddString(sorted, nullptr), kListError);
}

TEST_F(MemoryWindowSystemTest, MessageBoxesAndFileDialogsAskTheResponder) {
  ScriptedResponder script;
  ws_.SetResponder(&script);
  script.QueueAnswer(MessageBoxAnswer::kYes);
  EXPECT_EQ(ws_.MessageBox(7, "The file:\n/a\nalready exists. Overwrite it?", "Compressor",
                           MessageBoxButtons::kYesNo),
            MessageBoxAnswer::kYes);
  // With the script used up: No for questions, OK for notices.
  EXPECT_EQ(ws_.MessageBox(7, "q", "t", MessageBoxButtons::kYesNo), MessageBoxAnswer::kNo);
  EXPECT_EQ(ws_.MessageBox(7, "e", "t", MessageBoxButtons::kOk), MessageBoxAnswer::kOk);

  const FileFilter all{"All Files", "*.*"};
  const FileDialogRequest save{7, "Filename For Archive", &all, 1, 0, "qlj"};
  char path[260] = "/media/intro.qlj";
  script.QueueFile("/media/typed");
  ASSERT_TRUE(ws_.SaveFileDialog(save, path, sizeof(path)));
  EXPECT_STREQ(path, "/media/typed.qlj");  // the default extension added
  script.QueueFile("/media/v1.2/name.bin");
  ASSERT_TRUE(ws_.SaveFileDialog(save, path, sizeof(path)));
  EXPECT_STREQ(path, "/media/v1.2/name.bin");
  script.QueueCancel();
  EXPECT_FALSE(ws_.SaveFileDialog(save, path, sizeof(path)));
  EXPECT_STREQ(path, "/media/v1.2/name.bin");

  const FileDialogRequest open{kNoWindow, "Select Files To Compress; hit Cancel when finished",
                               &all, 1, kFileDialogExplorer, nullptr};
  char small[8] = "";
  script.QueueFile("/a/much/longer/path");
  EXPECT_FALSE(ws_.OpenFileDialog(open, small, sizeof(small)));  // does not fit
  EXPECT_STREQ(small, "");
  script.QueueFile("/tmp/x");
  char file[260] = "";
  ASSERT_TRUE(ws_.OpenFileDialog(open, file, sizeof(file)));
  EXPECT_STREQ(file, "/tmp/x");
  EXPECT_FALSE(ws_.OpenFileDialog(open, file, sizeof(file)));  // script empty: cancel

  const auto& q = script.questions();
  ASSERT_EQ(q.size(), 9u);
  EXPECT_EQ(q[0].kind, ScriptedResponder::Kind::kMessageBox);
  EXPECT_EQ(q[0].owner, 7u);
  EXPECT_EQ(q[0].title, "Compressor");
  EXPECT_EQ(q[0].buttons, MessageBoxButtons::kYesNo);
  EXPECT_EQ(q[3].kind, ScriptedResponder::Kind::kSaveFile);
  EXPECT_EQ(q[3].text, "/media/intro.qlj");  // the initial text
  EXPECT_EQ(q[3].filter, "All Files|*.*");
  EXPECT_EQ(q[3].default_extension, "qlj");
  EXPECT_EQ(q[6].kind, ScriptedResponder::Kind::kOpenFile);
  EXPECT_EQ(q[6].flags, kFileDialogExplorer);
  EXPECT_EQ(script.pending_answers(), 0u);
  ws_.SetResponder(nullptr);  // the built-in one: cancels
  EXPECT_FALSE(ws_.OpenFileDialog(open, file, sizeof(file)));
}

TEST_F(MemoryWindowSystemTest, ManualClockWaitsAdvanceTimeAndCallTheIdleHook) {
  const uint32_t start = ws_.Milliseconds();
  EXPECT_FALSE(ws_.WaitForInput(25));
  EXPECT_EQ(ws_.Milliseconds(), start + 25);
  EXPECT_FALSE(ws_.WaitForInput(-1));
  EXPECT_EQ(ws_.stalled_wait_count(), 1u);
  const WindowHandle d = Dialog();
  ws_.SetIdleHook([d](MemoryWindowSystem& ws) { ws.Post(d, kMsgUser, 0, 0); });
  EXPECT_TRUE(ws_.WaitForInput(-1));
  EXPECT_EQ(ws_.Milliseconds(), start + 25);
  EXPECT_EQ(ws_.wait_count(), 3u);
}

TEST_F(MemoryWindowSystemTest, RealClockWaitsBlockUntilTheTimeOutOrAPost) {
  ws_.UseRealClock(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ws_.WaitForInput(30));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  const WindowHandle d = Dialog();
  ws_.Post(d, kMsgUser, 0, 0);
  EXPECT_TRUE(ws_.WaitForInput(-1));  // pending: returns at once
}

TEST(CurrentWindowSystemTest, DefaultsToTheInMemoryBackEndAndFollowsInstallation) {
  EXPECT_EQ(&CurrentWindowSystem(), &DefaultMemoryWindowSystem());
  {
    MemoryWindowSystem mine;
    SetWindowSystem(&mine);
    EXPECT_EQ(&CurrentWindowSystem(), &mine);
  }
  // A back end that goes away uninstalls itself.
  EXPECT_EQ(&CurrentWindowSystem(), &DefaultMemoryWindowSystem());
  SetWindowSystem(nullptr);
  EXPECT_EQ(&CurrentWindowSystem(), &DefaultMemoryWindowSystem());
}

}  // namespace
}  // namespace qlpack
