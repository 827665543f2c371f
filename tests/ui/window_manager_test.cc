// The window registry, the dialog procedure's events and records, pumping,
// ticks and the modal loop, driven through the in-memory window system.
#include "ui/window_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/controls.h"

namespace qlpack::testing {
namespace {

// What the recording handler saw.
struct Seen {
  WindowHandle window;
  int32_t code;
  // Copied while the event is handled. Handles in it, such as paintDc, may already have been given
  // back when a test reads them.
  EventRecord record;
};
// Holds the events of all recorded windows in order of arrival, which is what the closing-order
// tests compare.
std::vector<Seen> g_seen;
// Per-test knobs of the recording handler.
uint8_t g_init_result = 0;
// 0 lets the window close; 1 says that the handler dealt with the request, and the window stays
// registered.
uint8_t g_close_result = 0;
// Becomes the result of the dialog procedure, read as a signed byte: 255 comes out as -1.
uint8_t g_command_result = 0;
// 1 reports a busy handler, which keeps IdleStep from waiting.
uint8_t g_tick_result = 0;
// Window that the Command branch unregisters, which may be the one receiving the command;
// kNoWindow turns this off.
WindowHandle g_unregister_on_command = kNoWindow;
// Number of ticks after which a window unregisters itself; a negative value turns this off.
int g_unregister_after_ticks = -1;

uint8_t Recorder(WindowHandle window, int32_t code, EventRecord* record) {
  // Recorded before the switch because a branch may unregister a window, which calls this handler
  // again with Closed. Recording later would put that Closed ahead of the event that caused it.
  g_seen.push_back(Seen{window, code, *record});
  WindowManager* manager = WindowManager::Existing();
  switch (code) {
    case EventCode::Init:
      return g_init_result;
    case EventCode::Close:
      return g_close_result;
    case EventCode::Command:
      if (g_unregister_on_command != kNoWindow) manager->Unregister(g_unregister_on_command);
      return g_command_result;
    case EventCode::Tick: {
      int ticks = 0;
      // The present tick is already in g_seen, so it counts too: a limit of 5 is met during the
      // fifth tick.
      for (const Seen& s : g_seen) ticks += s.window == window && s.code == EventCode::Tick;
      // The unregistration stays outside the loop over g_seen, since the Closed event it delivers
      // appends to that vector and would invalidate the iteration.
      if (g_unregister_after_ticks >= 0 && ticks >= g_unregister_after_ticks) {
        manager->Unregister(window);
      }
      return g_tick_result;
    }
    default:
      return 0;
  }
}

class WindowManagerTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The log and knobs are globals that outlive a test, and the TearDown before may have added
    // Closed events while it emptied the registry.
    g_seen.clear();
    g_init_result = g_close_result = g_command_result = g_tick_result = 0;
    g_unregister_on_command = kNoWindow;
    g_unregister_after_ticks = -1;
  }

  std::vector<int32_t> CodesFor(WindowHandle window) const {
    std::vector<int32_t> codes;
    for (const Seen& s : g_seen) {
      if (s.window == window) codes.push_back(s.code);
    }
    return codes;
  }

  // Searches from the back, so the newest match wins. The pointer goes into g_seen and is valid
  // until the next event is recorded or the log is cleared; null means no such event.
  const Seen* LastOf(int32_t code) const {
    for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it) {
      if (it->code == code) return &*it;
    }
    return nullptr;
  }
};

TEST_F(WindowManagerTest, FrameStylesGiveTheirStyleWords) {
  const uint32_t words[] = {0x86000000u, 0x86800000u, 0x86C00000u, 0x86C40000u,
                            0x86CB0000u, 0x86CF0000u, 0x86EF0000u};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(FrameStyleWord(i), words[i]) << i;
  // Styles run from 0 to 6. An index on either side gives 0 and is not moved to the nearest style.
  EXPECT_EQ(FrameStyleWord(7), 0u);
  EXPECT_EQ(FrameStyleWord(-1), 0u);
  const WindowHandle dialog = MakeDialog();
  // MakeDialog asks for style 2, so this is words[2].
  EXPECT_EQ(ws_->Style(dialog), 0x86C00000u);  // hidden: no visible bit
  EXPECT_FALSE(ws_->IsVisible(dialog));
}

TEST_F(WindowManagerTest, CreationFailureGivesNull) {
  // Arms a single failure: the next creation gives kNoWindow and the one after it works.
  ws_->FailNext(MemoryWindowSystem::FailPoint::kCreateDialog);
  EXPECT_EQ(MakeDialog(), kNoWindow);
  EXPECT_NE(MakeDialog(), kNoWindow);
}

TEST_F(WindowManagerTest, RegisterRunsInitThenPaintsInside) {
  const WindowHandle dialog = MakeDialog();
  ws_->ShowWindow(dialog, true);  // as an Init handler would
  // The arguments after the window are its owner, the handler, the context, the tick period in
  // milliseconds, whether to disable the owner, and whether to accept dropped files. Init has run
  // by the time this returns.
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0x1234, 10, false, false));
  const std::vector<int32_t> codes = CodesFor(dialog);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], EventCode::Init);
  EXPECT_EQ(g_seen[0].record.context, 0x1234u);
  EXPECT_EQ(g_seen[0].record.sourceWindow, kNoWindow);
  // Painting happens within Register because the window is already visible; nothing here pumps
  // messages.
  const Seen* paint = LastOf(EventCode::Paint);
  ASSERT_NE(paint, nullptr);
  EXPECT_NE(paint->record.paintDc, kNoDc);
  EXPECT_EQ(paint->record.rect, (Rect{0, 0, 500, 135}));
  EXPECT_EQ(manager_->ContextOf(dialog), 0x1234u);
  EXPECT_TRUE(manager_->EntryOf(dialog)->active);
  EXPECT_EQ(ws_->LiveDcCount(), 0u);  // painting gave its context back
}

TEST_F(WindowManagerTest, RefusedInitDeliversClosedAndLeavesNoEntry) {
  const WindowHandle dialog = MakeDialog();
  // A non-zero Init result refuses the window. Closed still follows, so a handler that acquires
  // something in Init can release it in Closed on this path too.
  g_init_result = 1;
  EXPECT_FALSE(manager_->Register(dialog, kNoWindow, Recorder, 7, 10, false, false));
  EXPECT_EQ(CodesFor(dialog), (std::vector<int32_t>{EventCode::Init, EventCode::Closed}));
  EXPECT_FALSE(manager_->IsRegistered(dialog));
  EXPECT_EQ(manager_->WindowCount(), 0);
  // An unregistered window has context 0, the same value as one registered with context 0;
  // IsRegistered tells them apart.
  EXPECT_EQ(manager_->ContextOf(dialog), 0u);
}

TEST_F(WindowManagerTest, RegistrationLimitsAndBadArguments) {
  const WindowHandle first = MakeDialog();
  EXPECT_FALSE(manager_->Register(kNoWindow, kNoWindow, Recorder, 0, -1, false, false));
  EXPECT_FALSE(manager_->Register(first, kNoWindow, nullptr, 0, -1, false, false));
  ASSERT_TRUE(manager_->Register(first, kNoWindow, Recorder, 0, -1, false, false));
  // The second registration of the same window is refused even with identical arguments.
  EXPECT_FALSE(manager_->Register(first, kNoWindow, Recorder, 0, -1, false, false));
  // Starts at 1 because `first` already holds a slot; the loop fills the rest up to 100.
  for (int i = 1; i < kMaxWindows; ++i) {
    ASSERT_TRUE(manager_->Register(MakeDialog(10, 10), kNoWindow, Recorder, 0, -1, false, false))
        << i;
  }
  EXPECT_EQ(manager_->WindowCount(), 100);
  const WindowHandle extra = MakeDialog(10, 10);
  g_seen.clear();
  EXPECT_FALSE(manager_->Register(extra, kNoWindow, Recorder, 0, -1, false, false));
  EXPECT_TRUE(g_seen.empty());  // refused before Init
  // Indexes are clamped, not refused: 500 reads the last slot, 99, and -3 reads slot 0. A loop
  // over the windows must therefore stop by WindowCount and can't wait for a null.
  EXPECT_EQ(manager_->WindowAt(500), manager_->WindowAt(99));
  EXPECT_EQ(manager_->WindowAt(-3), first);
}

TEST_F(WindowManagerTest, OwnedWindowsCloseBeforeTheirOwnerInOrder) {
  const WindowHandle owner = MakeDialog();
  const WindowHandle a = MakeDialog();
  const WindowHandle b = MakeDialog();
  const WindowHandle other = MakeDialog();
  // The owner is named before it is registered itself, so Register doesn't require an owner to
  // have an entry.
  ASSERT_TRUE(manager_->Register(a, owner, Recorder, 0, -1, false, false));
  ASSERT_TRUE(manager_->Register(b, owner, Recorder, 0, -1, false, false));
  ASSERT_TRUE(manager_->Register(owner, kNoWindow, Recorder, 0, -1, false, false));
  ASSERT_TRUE(manager_->Register(other, kNoWindow, Recorder, 0, -1, false, false));
  g_seen.clear();
  // Takes a and b down first, in the order they were registered, then the owner. A Closed handler
  // of an owned window can thus still find its owner's entry.
  ASSERT_TRUE(manager_->Unregister(owner));
  std::vector<WindowHandle> closed;
  for (const Seen& s : g_seen) {
    if (s.code == EventCode::Closed) closed.push_back(s.window);
  }
  EXPECT_EQ(closed, (std::vector<WindowHandle>{a, b, owner}));
  EXPECT_EQ(manager_->WindowCount(), 1);
  EXPECT_EQ(manager_->WindowAt(0), other);  // the gap closed
  // The entry is gone, so a second request reports false and delivers no second Closed.
  EXPECT_FALSE(manager_->Unregister(owner));
  EXPECT_FALSE(manager_->Unregister(kNoWindow));
}

TEST_F(WindowManagerTest, AnOwnershipCycleIsUnregisteredOnceEach) {
  // windows[i] is owned by windows[i + 1], the last by the first; the cycle
  // is entered at every one of its windows in turn.
  for (int length = 2; length <= 3; ++length) {
    for (int entry = 0; entry < length; ++entry) {
      std::vector<WindowHandle> windows;
      for (int i = 0; i < length; ++i) windows.push_back(MakeDialog());
      for (int i = 0; i < length; ++i) {
        // With length 3, window 0 is owned by 1, 1 by 2 and 2 by 0. Following ownership never
        // reaches a window without an owner, so the walk has to stop at one that is already being
        // unregistered.
        ASSERT_TRUE(manager_->Register(windows[i], windows[(i + 1) % length], Recorder, 0, -1,
                                       false, false));
      }
      g_seen.clear();
      ASSERT_TRUE(manager_->Unregister(windows[entry]));
      std::vector<WindowHandle> closed;
      for (const Seen& s : g_seen) {
        if (s.code == EventCode::Closed) closed.push_back(s.window);
      }
      // Owned windows first, so the one farthest down the cycle closes first
      // and the window asked for last.
      std::vector<WindowHandle> expected;
      // Entering at 0 with length 3 goes down to 2, which 0 owns, then to 1, which 2 owns. They
      // close on the way back as 1, 2, 0, which is (0 + i) % 3 for i = 1 to 3.
      for (int i = 1; i <= length; ++i) expected.push_back(windows[(entry + i) % length]);
      EXPECT_EQ(closed, expected) << length << " " << entry;
      EXPECT_EQ(manager_->WindowCount(), 0);
    }
  }
}

TEST_F(WindowManagerTest, DisabledOwnerIsEnabledAgainByDestroyDialog) {
  const WindowHandle owner = MakeDialog();
  const WindowHandle owned = MakeDialog(100, 50, owner);
  ASSERT_TRUE(manager_->Register(owner, kNoWindow, Recorder, 0, -1, false, false));
  // The first flag disables the owner and keeps its earlier state in the owned window's entry,
  // which DestroyDialog uses to restore it.
  ASSERT_TRUE(manager_->Register(owned, owner, Recorder, 0, -1, true, false));
  EXPECT_FALSE(ws_->IsEnabled(owner));
  EXPECT_TRUE(manager_->EntryOf(owned)->ownerWasEnabled);
  // Unregistering alone leaves the owner disabled; DestroyDialog from the
  // Closed branch (while the entry exists) enables it.
  EXPECT_TRUE(manager_->DestroyDialog(owned));
  EXPECT_TRUE(ws_->IsEnabled(owner));
  EXPECT_FALSE(ws_->IsWindow(owned));
}

TEST_F(WindowManagerTest, CloseWithResultZeroEndsRunModal) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, 10, false, false));
  // RunModal holds this thread until the dialog is unregistered, so the close request has to come
  // from inside the loop, through the hook.
  ws_->SetIdleHook([dialog](MemoryWindowSystem& ws) { ws.RequestClose(dialog); });
  EXPECT_TRUE(manager_->RunModal(dialog));
  EXPECT_FALSE(manager_->IsRegistered(dialog));
  const std::vector<int32_t> codes = CodesFor(dialog);
  ASSERT_GE(codes.size(), 2u);
  // Close asks and Closed confirms: the handler's 0 leads to the unregistration, which delivers
  // the final event.
  EXPECT_EQ(codes[codes.size() - 2], EventCode::Close);
  EXPECT_EQ(codes.back(), EventCode::Closed);
  EXPECT_FALSE(manager_->RunModal(dialog));  // no longer registered: false at once
}

TEST_F(WindowManagerTest, CloseHandledByTheHandlerKeepsTheWindow) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  g_close_result = 1;
  // The handler's 1 is passed on as the result of the message, and the entry stays.
  EXPECT_EQ(ws_->Send(dialog, kMsgClose, 0, 0), 1);
  EXPECT_TRUE(manager_->IsRegistered(dialog));
  // Destroying the window by other means arrives as Close too.
  g_close_result = 0;
  EXPECT_TRUE(ws_->DestroyWindow(dialog));
  EXPECT_FALSE(manager_->IsRegistered(dialog));
}

TEST_F(WindowManagerTest, HandlerResultsBecomeProcedureResults) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  struct Case {
    uint8_t handler;
    intptr_t procedure;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{255, -1}}) {
    g_command_result = c.handler;
    // The handler's byte is widened with its sign, so 255 turns into -1 and not 255.
    EXPECT_EQ(DialogProcedure(dialog, kMsgCommand, PackCommand(9, 0), kNoWindow), c.procedure);
  }
  // Unknown, inactive or closing windows get default processing.
  EXPECT_EQ(DialogProcedure(0x42, kMsgCommand, 0, 0), 0);
  // Recorder returns 0 for codes it doesn't list, so this 1 comes from the procedure itself.
  EXPECT_EQ(DialogProcedure(dialog, kMsgInitDialog, 0, 0), 1);
}

TEST_F(WindowManagerTest, CommandDoubleClickDependsOnTheControlClass) {
  const WindowHandle dialog = MakeDialog();
  PushButton button(dialog, 3, Rect{0, 0, 50, 20}, "Stop", 0);
  StaticText label(dialog, 4, Rect{0, 30, 50, 40}, "x", 0);
  ListBox list(dialog, 5, Rect{0, 50, 50, 90}, 1, 0);
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  struct Case {
    WindowHandle control;
    uint32_t notify;
    uint8_t double_click;
  };
  // The code for a double click differs by class: 5 for a push button, 1 for a static text, 2 for
  // a list box. The same 1 from a list box is no double click, and without a control there is no
  // class to judge by, so 2 gives 0.
  const Case cases[] = {
      {button.Window(), 0, 0}, {button.Window(), 5, 1}, {label.Window(), 0, 0},
      {label.Window(), 1, 1},  {list.Window(), 1, 0},   {list.Window(), 2, 1},
      {kNoWindow, 2, 0},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    // Id 77 belongs to none of the three controls. The record takes its id from the packed word
    // and the class from the control handle, independently of each other.
    ws_->Send(dialog, kMsgCommand, PackCommand(77, c.notify), c.control);
    const Seen* command = LastOf(EventCode::Command);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->record.controlId, 77u);
    EXPECT_EQ(command->record.notifyCode, c.notify);
    EXPECT_EQ(command->record.doubleClick, c.double_click) << c.control << " " << c.notify;
    // The source is the dialog that got the message, not the control that caused it.
    EXPECT_EQ(command->record.sourceWindow, dialog);
    EXPECT_EQ(command->record.message.number, static_cast<uint32_t>(kMsgCommand));
  }
}

TEST_F(WindowManagerTest, MouseAndKeyRecordsAreFilledFromTheMessage) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  // Alt and Caps Lock are read from the key state of the window system, while Ctrl comes from the
  // flags in the mouse message; no Ctrl key is pressed here.
  ws_->SetKeyDown(kKeyAlt, true);
  ws_->SetKeyToggled(kKeyCapsLock, true);
  ws_->Send(dialog, kMsgLeftDoubleClick, kMouseControlFlag, PackPoint(300, 70));
  const Seen* mouse = LastOf(EventCode::LeftDown);
  ASSERT_NE(mouse, nullptr);
  EXPECT_EQ(mouse->record.x, 300);
  EXPECT_EQ(mouse->record.y, 70);
  // A double click has no event code of its own: it arrives as LeftDown with this field set.
  EXPECT_EQ(mouse->record.doubleClick, 1);
  EXPECT_EQ(mouse->record.ctrl, 1);
  EXPECT_EQ(mouse->record.command, 1);
  EXPECT_EQ(mouse->record.shift, 0);
  EXPECT_EQ(mouse->record.alt, 1);
  EXPECT_EQ(mouse->record.capsLock, 1);

  ws_->SetKeyDown(kKeyShift, true);
  ws_->Send(dialog, kMsgKeyDown, 0x1E9, 3);  // low byte 0xE9, repeat bits set
  const Seen* key = LastOf(EventCode::KeyDown);
  ASSERT_NE(key, nullptr);
  // charCode is the low byte taken as signed: 0xE9 is 233, and 233 - 256 = -23. keyCode keeps the
  // full 0x1E9.
  EXPECT_EQ(key->record.charCode, -23);
  EXPECT_EQ(key->record.keyCode, 0x1E9u);
  EXPECT_EQ(key->record.repeat, 1);
  EXPECT_EQ(key->record.shift, 1);
  // The same value 3 that marked a repeat on key down is ignored on key up.
  ws_->Send(dialog, kMsgKeyUp, 'A', 3);
  EXPECT_EQ(LastOf(EventCode::KeyUp)->record.repeat, 0);
  ws_->Send(dialog, kMsgChar, 'a', 1);  // repeat count 1: bit 0 only
  EXPECT_EQ(LastOf(EventCode::Char)->record.repeat, 0);
  EXPECT_EQ(LastOf(EventCode::Char)->record.keyCode, 0u);

  // A message outside the table still reaches the handler, without modifiers.
  g_seen.clear();
  ws_->Send(dialog, kMsgUser + 5, 1, 2);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].code, EventCode::None);
  // Alt is still held down from above, so the 0 shows that the key state isn't read for such
  // messages.
  EXPECT_EQ(g_seen[0].record.alt, 0);
  EXPECT_EQ(g_seen[0].record.message.first, 1u);
}

TEST_F(WindowManagerTest, MessageTranslationTable) {
  struct Case {
    uint32_t number;
    uintptr_t first;
    int32_t code;
  };
  // Activation and size messages need their first word to pick the code. System key messages share
  // the codes of the plain ones. The init message gives None because Register delivers Init
  // itself.
  const Case cases[] = {
      {kMsgClose, 0, EventCode::Close},
      {kMsgDestroy, 0, EventCode::Close},
      {kMsgActivate, kActivateActive, EventCode::Activate},
      {kMsgActivate, kActivateClick, EventCode::Activate},
      {kMsgActivate, kActivateInactive, EventCode::Deactivate},
      {kMsgSizing, 0, EventCode::Sizing},
      {kMsgSize, kSizeMaximized, EventCode::Maximized},
      {kMsgSize, kSizeMinimized, EventCode::Minimized},
      {kMsgSize, kSizeRestored, EventCode::Restored},
      {kMsgRightDoubleClick, 0, EventCode::RightDown},
      {kMsgLeftUp, 0, EventCode::LeftUp},
      {kMsgRightUp, 0, EventCode::RightUp},
      {kMsgMouseMove, 0, EventCode::MouseMove},
      {kMsgSystemKeyDown, 0, EventCode::KeyDown},
      {kMsgSystemChar, 0, EventCode::Char},
      {kMsgSystemKeyUp, 0, EventCode::KeyUp},
      {kMsgPaint, 0, EventCode::Paint},
      {kMsgTimer, 0, EventCode::Tick},
      {kMsgCommand, 0, EventCode::Command},
      {kMsgDropFiles, 0, EventCode::DropFiles},
      {kMsgVerticalScroll, 0, EventCode::VScroll},
      {kMsgInitDialog, 0, EventCode::None},
  };
  for (const Case& c : cases) {
    EventRecord record{};
    // Called directly, with no registered window: the translation depends on the message alone.
    // The returned code and the one in the record must agree, since handlers get both.
    EXPECT_EQ(TranslateEvent(WindowMessage{1, c.number, c.first, 0}, &record), c.code)
        << c.number;
    EXPECT_EQ(record.code, c.code);
  }
}

TEST_F(WindowManagerTest, SizingGivesTheClientRectAndWritesBackAChange) {
  const WindowHandle dialog = MakeDialog(200, 100);
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  Rect outer{};
  ASSERT_TRUE(ws_->OuterRect(dialog, &outer));
  // The proposal is an outer rectangle in screen coordinates, 40 wider and 10 taller than now.
  // Without the frame that is a client area of 200 + 40 by 100 + 10.
  Rect proposed{outer.left, outer.top, outer.right + 40, outer.bottom + 10};
  // The message carries the address of the rectangle so that a handler's change can be written
  // back; the rectangle must outlive the call.
  ws_->Send(dialog, kMsgSizing, 0, reinterpret_cast<uintptr_t>(&proposed));
  const Seen* sizing = LastOf(EventCode::Sizing);
  ASSERT_NE(sizing, nullptr);
  EXPECT_EQ(sizing->record.rect, (Rect{0, 0, 240, 110}));
  EXPECT_EQ(proposed.right, outer.right + 40);  // handler said 0: unchanged
}

TEST_F(WindowManagerTest, TicksComeAtTheFirstIdleStepThenByPeriod) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, 10, false, false));
  // With lastTick at 0 the first interval is the whole clock reading, so the first idle step ticks
  // at once. A handler that uses elapsed as a time step must expect a large first value.
  EXPECT_EQ(manager_->EntryOf(dialog)->lastTick, 0u);
  const uint32_t start = ws_->Milliseconds();
  manager_->IdleStep(false);
  ASSERT_EQ(CodesFor(dialog).back(), EventCode::Tick);
  EXPECT_EQ(manager_->EntryOf(dialog)->lastTick, start);
  EXPECT_EQ(manager_->EntryOf(dialog)->elapsed, start);  // measured from 0

  auto ticks = [&] {
    int n = 0;
    for (int32_t code : CodesFor(dialog)) n += code == EventCode::Tick;
    return n;
  };
  ws_->AdvanceMilliseconds(9);
  manager_->IdleStep(false);
  EXPECT_EQ(ticks(), 1);
  // 9 + 4 = 13 ms since the last tick passes the period of 10. The elapsed value is the real 13,
  // not rounded to the period.
  ws_->AdvanceMilliseconds(4);
  manager_->IdleStep(false);
  EXPECT_EQ(ticks(), 2);
  EXPECT_EQ(manager_->EntryOf(dialog)->elapsed, 13u);

  // A negative period never ticks.
  const WindowHandle quiet = MakeDialog();
  ASSERT_TRUE(manager_->Register(quiet, kNoWindow, Recorder, 0, -1, false, false));
  ws_->AdvanceMilliseconds(100000);
  manager_->IdleStep(false);
  for (int32_t code : CodesFor(quiet)) EXPECT_NE(code, EventCode::Tick);
}

TEST_F(WindowManagerTest, IdleStepWaitsUntilTheNextTickInsteadOfPolling) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, 10, false, false));
  const uint32_t start = ws_->Milliseconds();
  manager_->IdleStep(true);  // tick at once, then wait one period
  EXPECT_EQ(ws_->wait_count(), 1u);
  // Waiting moves the in-memory clock forward, so the length of a wait can be read from it.
  EXPECT_EQ(ws_->Milliseconds(), start + 10);
  // The last tick was at start, so setting the clock back to start + 3 leaves 10 - 3 = 7 ms to go.
  ws_->SetMilliseconds(start + 3);
  manager_->IdleStep(true);  // not due: waits the remaining 7 ms
  EXPECT_EQ(ws_->Milliseconds(), start + 10);
  EXPECT_EQ(ws_->stalled_wait_count(), 0u);

  // A busy tick handler (result 1) keeps the loop from waiting.
  g_tick_result = 1;
  // The clock stands at start + 10, a full period after the last tick, so the next step does tick
  // and the handler's result counts.
  const uint64_t waits = ws_->wait_count();
  manager_->IdleStep(true);
  EXPECT_EQ(ws_->wait_count(), waits);

  // Pending input also means no wait.
  g_tick_result = 0;
  ws_->Post(dialog, kMsgUser, 0, 0);
  // The tick above was at this same clock value, so none is due now; the posted message alone
  // prevents the wait.
  manager_->IdleStep(true);
  EXPECT_EQ(ws_->wait_count(), waits);
}

TEST_F(WindowManagerTest, RunModalDeliversTicksUntilTheHandlerEndsIt) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, 10, false, false));
  g_unregister_after_ticks = 5;
  const uint32_t start = ws_->Milliseconds();
  // Ticks fall at start + 0, 10, 20, 30 and 40. The fifth unregisters the dialog from within its
  // own handler, and the loop must notice this before waiting again, or the clock would reach
  // start + 50.
  EXPECT_TRUE(manager_->RunModal(dialog));
  int ticks = 0;
  for (int32_t code : CodesFor(dialog)) ticks += code == EventCode::Tick;
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(ws_->Milliseconds() - start, 40u);  // 4 waits of one period each
}

TEST_F(WindowManagerTest, ButtonClickReachesTheHandlerAndCanEndTheLoop) {
  const WindowHandle dialog = MakeDialog();
  PushButton ok(dialog, 1, Rect{241, 100, 311, 120}, "OK", 0x50810001);
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, 10, false, false));
  g_unregister_on_command = dialog;
  // The click comes before the loop starts and stays queued until RunModal pumps it.
  ws_->Click(ok.Window());
  EXPECT_TRUE(manager_->RunModal(dialog));
  const Seen* command = nullptr;
  for (const Seen& s : g_seen) {
    if (s.code == EventCode::Command) command = &s;
  }
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->record.controlId, 1u);
  EXPECT_EQ(command->record.notifyCode, kButtonClicked);
}

TEST_F(WindowManagerTest, DialogKeysReturnPressesTheDefaultButtonEscapeCloses) {
  const WindowHandle dialog = MakeDialog();
  StaticText label(dialog, 2, Rect{0, 0, 100, 15}, "Files Compressed:", 0);
  ListBox list(dialog, 4, Rect{0, 20, 100, 60}, 1, 0);
  PushButton ok(dialog, 1, Rect{0, 70, 70, 90}, "OK", 0x50810001);
  ws_->ShowWindow(dialog, true);
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  // The static text was created first but takes no focus, so the list box gets it.
  EXPECT_EQ(ws_->Focus(), list.Window());  // the first tab stop

  ws_->PressKey(kKeyReturn);
  // The first flag turns on dialog keys, the second the check that switches them off while the
  // dialog itself has the focus. The list box has it here, so Return still finds the default
  // button.
  PumpMessages(dialog, true, true);
  const Seen* command = LastOf(EventCode::Command);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->record.controlId, 1u);
  EXPECT_EQ(LastOf(EventCode::KeyDown), nullptr);  // handled as navigation

  ws_->PressKey(kKeyTab);
  PumpMessages(dialog, true, true);
  EXPECT_EQ(ws_->Focus(), ok.Window());
  // The direction of Tab comes from the Shift state when the message is handled, so Shift is set
  // before pumping and released only after.
  ws_->SetKeyDown(kKeyShift, true);
  ws_->PressKey(kKeyTab);
  PumpMessages(dialog, true, true);
  EXPECT_EQ(ws_->Focus(), list.Window());
  ws_->SetKeyDown(kKeyShift, false);

  ws_->PressKey(kKeyEscape);
  // Escape takes the same path as a close request: Recorder answers Close with 0, so the entry
  // goes.
  PumpMessages(dialog, true, true);
  EXPECT_FALSE(manager_->IsRegistered(dialog));
  EXPECT_EQ(CodesFor(dialog).back(), EventCode::Closed);
}

TEST_F(WindowManagerTest, NavigationIsOffWhenTheDialogItselfHasTheFocus) {
  const WindowHandle dialog = MakeDialog();
  PushButton ok(dialog, 1, Rect{0, 70, 70, 90}, "OK", 0x50810001);
  ws_->ShowWindow(dialog, true);
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, false));
  ASSERT_TRUE(ws_->SetFocus(dialog));
  ws_->PressKey(kKeyReturn);
  // Unused as navigation, Return passes through as ordinary messages, which the handler sees as
  // KeyDown and Char.
  EXPECT_EQ(PumpMessages(dialog, true, true), 3);  // down, char, up
  EXPECT_EQ(LastOf(EventCode::Command), nullptr);
  EXPECT_NE(LastOf(EventCode::KeyDown), nullptr);
  EXPECT_NE(LastOf(EventCode::Char), nullptr);
  // Without the focus check the same key presses the button.
  ws_->PressKey(kKeyReturn);
  PumpMessages(dialog, true, false);
  EXPECT_NE(LastOf(EventCode::Command), nullptr);
}

TEST_F(WindowManagerTest, PumpMessagesCountsAndFiltersByWindow) {
  const WindowHandle a = MakeDialog();
  const WindowHandle b = MakeDialog();
  ASSERT_TRUE(manager_->Register(a, kNoWindow, Recorder, 0, -1, false, false));
  ASSERT_TRUE(manager_->Register(b, kNoWindow, Recorder, 0, -1, false, false));
  ws_->Post(a, kMsgUser, 1, 0);
  ws_->Post(b, kMsgUser, 2, 0);
  ws_->Post(a, kMsgUser, 3, 0);
  // Takes the two messages for a and leaves the one for b queued, although it was posted between
  // them; kNoWindow below lifts the filter.
  EXPECT_EQ(PumpMessages(a, false, false), 2);
  EXPECT_EQ(ws_->QueuedMessageCount(), 1u);
  EXPECT_EQ(PumpMessages(kNoWindow, false, false), 1);
  EXPECT_EQ(PumpMessages(kNoWindow, false, false), 0);
}

TEST_F(WindowManagerTest, DisabledOwnerGetsNoClicksWhileTheOwnedDialogRuns) {
  const WindowHandle owner = MakeDialog();
  PushButton stop(owner, 3, Rect{370, 70, 440, 95}, "Stop", 0x50810000);
  ASSERT_TRUE(manager_->Register(owner, kNoWindow, Recorder, 0, -1, false, false));
  const WindowHandle owned = MakeDialog(100, 50, owner);
  ASSERT_TRUE(manager_->Register(owned, owner, Recorder, 0, -1, true, false));
  // Both registrations have already recorded events; clearing them leaves only what the click
  // causes.
  g_seen.clear();
  ws_->Click(stop.Window());
  // A single round handles the queued input and returns, where RunModal would keep running.
  manager_->RunRound();
  EXPECT_EQ(LastOf(EventCode::Command), nullptr);
}

// A Closed handler that asks for its own unregistration again must not free
// the entry twice.
uint8_t UnregisterAgainOnClosed(WindowHandle window, int32_t code, EventRecord*) {
  if (code == EventCode::Closed) {
    // The window is already being unregistered, so the nested request reports false and the outer
    // call finishes the job.
    EXPECT_FALSE(WindowManager::Existing()->Unregister(window));
    // DestroyDialog has to work at this point because the entry it reads still exists during
    // Closed.
    WindowManager::Existing()->DestroyDialog(window);
  }
  return 0;
}

TEST_F(WindowManagerTest, ReentrantUnregisterFromClosedIsHarmless) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, UnregisterAgainOnClosed, 0, -1, false, false));
  EXPECT_TRUE(manager_->Unregister(dialog));
  EXPECT_EQ(manager_->WindowCount(), 0);
  // The handler's DestroyDialog call destroys the window even though its unregistration is still
  // under way.
  EXPECT_FALSE(ws_->IsWindow(dialog));
}

TEST_F(WindowManagerTest, StrayDropMessagesAreIgnored) {
  const WindowHandle dialog = MakeDialog();
  ASSERT_TRUE(manager_->Register(dialog, kNoWindow, Recorder, 0, -1, false, true));
  EXPECT_TRUE(manager_->EntryOf(dialog)->acceptDrops);
  g_seen.clear();
  // The first word is 0, so there is no drop to read. The message is dropped before the handler,
  // although this window accepts files and the number translates to DropFiles.
  EXPECT_EQ(ws_->Send(dialog, kMsgDropFiles, 0, 0), 0);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(WindowManagerTest, ObtainCountsReferencesToTheOneManager) {
  // Every SetUp calls Obtain and TearDown gives nothing back, so the count is compared with a
  // reading taken here.
  const uint32_t before = manager_->reference_count();
  EXPECT_EQ(WindowManager::Obtain(), manager_);
  EXPECT_EQ(manager_->reference_count(), before + 1);
  // Existing returns the same manager without adding a reference, so handlers such as Recorder can
  // call it on each event.
  EXPECT_EQ(WindowManager::Existing(), manager_);
  EXPECT_EQ(manager_->reference_count(), before + 1);
}

}  // namespace
}  // namespace qlpack::testing
