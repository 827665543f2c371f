// The window registry, the dialog procedure, message pumping, the tick and the
// modal loop.
#include "ui/window_manager.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "ui/toolkit.h"

namespace qlpack {

namespace {

// Set once by WindowManager::Obtain and not deleted afterwards. DialogProcedure receives no
// manager argument and reaches the registry through this pointer. It has no lock, so it belongs to
// the user-interface thread.
WindowManager* g_manager = nullptr;

// The row number is the frame style. No row contains the visible bit 0x10000000, so a new dialog
// stays hidden until Show is called.
constexpr uint32_t kFrameStyles[] = {
    0x86000000u,  // 0: popup, clip siblings, clip children
    0x86800000u,  // 1: as 0, plus border
    0x86C00000u,  // 2: as 0, plus caption
    0x86C40000u,  // 3: as 2, plus sizing frame
    0x86CB0000u,  // 4: as 2, plus system menu, minimise and maximise boxes
    0x86CF0000u,  // 5: as 4, plus sizing frame
    0x86EF0000u,  // 6: as 5, plus vertical scroll bar
};

// Relies on the mouse codes being contiguous, 13 to 17; a code inserted between them would be
// treated as a mouse event.
bool IsMouseEvent(int32_t code) {
  return code >= EventCode::LeftDown && code <= EventCode::MouseMove;
}

}  // namespace

uint32_t FrameStyleWord(int32_t frame_style) {
  if (frame_style < 0 || frame_style >= static_cast<int32_t>(std::size(kFrameStyles))) return 0;
  return kFrameStyles[frame_style];
}

// ---------------------------------------------------------------------------
// Translation

int32_t TranslateEvent(const WindowMessage& message, EventRecord* record) {
  // The record must arrive zero-filled: fields that do not apply to the message are left as they
  // are, not reset.
  WindowSystem& ws = CurrentWindowSystem();
  int32_t code = EventCode::None;
  const uintptr_t first = message.first;
  const uintptr_t second = message.second;
  switch (message.number) {
    // Destruction counts as Close too, so a window destroyed without a close message can still
    // leave the registry through HandleMessage.
    case kMsgClose:
    case kMsgDestroy:
      code = EventCode::Close;
      break;
    case kMsgActivate: {
      // The state is in the low 16 bits; the high half carries separate information and would
      // spoil the comparisons.
      const uintptr_t state = first & 0xFFFF;
      if (state == kActivateActive || state == kActivateClick) {
        code = EventCode::Activate;
      } else if (state == kActivateInactive) {
        code = EventCode::Deactivate;
      }
      break;
    }
    case kMsgSizing:
      code = EventCode::Sizing;
      break;
    case kMsgSize:
      if (first == kSizeMaximized) code = EventCode::Maximized;
      if (first == kSizeMinimized) code = EventCode::Minimized;
      if (first == kSizeRestored) code = EventCode::Restored;
      break;
    case kMsgLeftDown:
    // A double click arrives as a button-down event, and the doubleClick field set below tells the
    // two apart.
    case kMsgLeftDoubleClick:
      code = EventCode::LeftDown;
      break;
    case kMsgRightDown:
    case kMsgRightDoubleClick:
      code = EventCode::RightDown;
      break;
    case kMsgLeftUp:
      code = EventCode::LeftUp;
      break;
    case kMsgRightUp:
      code = EventCode::RightUp;
      break;
    case kMsgMouseMove:
      code = EventCode::MouseMove;
      break;
    case kMsgKeyDown:
    case kMsgSystemKeyDown:
      code = EventCode::KeyDown;
      break;
    case kMsgChar:
    case kMsgSystemChar:
      code = EventCode::Char;
      break;
    case kMsgKeyUp:
    case kMsgSystemKeyUp:
      code = EventCode::KeyUp;
      break;
    case kMsgPaint:
      code = EventCode::Paint;
      break;
    case kMsgTimer:
      code = EventCode::Tick;
      break;
    case kMsgCommand:
      code = EventCode::Command;
      break;
    case kMsgDropFiles:
      code = EventCode::DropFiles;
      break;
    case kMsgVerticalScroll:
      code = EventCode::VScroll;
      break;
    default:
      break;
  }
  record->code = code;
  record->sourceWindow = message.window;
  // Mouse messages carry their own Shift and Control flags, which describe the moment of the
  // event; other events ask the keyboard further down. A second parameter of 0x00320064 gives x =
  // 100 and y = 50.
  if (IsMouseEvent(code)) {
    record->x = static_cast<int32_t>(second & 0xFFFF);
    record->y = static_cast<int32_t>((second >> 16) & 0xFFFF);
    record->shift = (first & kMouseShiftFlag) != 0 ? 1 : 0;
    record->ctrl = (first & kMouseControlFlag) != 0 ? 1 : 0;
    record->doubleClick =
        message.number == kMsgLeftDoubleClick || message.number == kMsgRightDoubleClick ? 1 : 0;
  } else if (code == EventCode::KeyDown || code == EventCode::Char ||
             code == EventCode::KeyUp) {
    // The low byte is sign-extended, so 0xE9 becomes -23. Handlers comparing with codes above 127
    // must allow for that; keyCode keeps the full parameter.
    record->charCode = static_cast<int32_t>(static_cast<int8_t>(first & 0xFF));
    if (code != EventCode::Char) record->keyCode = static_cast<uint32_t>(first);
    record->repeat = code != EventCode::KeyUp && (second & 0x1E) != 0 ? 1 : 0;
  } else if (code == EventCode::Command) {
    // A first parameter of 0x000203E9 splits into control id 1001 and notification code 2.
    record->controlId = static_cast<uint32_t>(first & 0xFFFF);
    record->notifyCode = static_cast<uint32_t>((first >> 16) & 0xFFFF);
    char name[256] = {};
    // Notification numbers overlap between control classes, so the sender's class is needed to
    // recognise a double click: 2 means one for a list box or combo box, while a button uses 5 and
    // a static control 1.
    ws.ClassName(static_cast<WindowHandle>(second), name, sizeof(name));
    const uint32_t n = record->notifyCode;
    const bool double_click = (std::strcmp(name, kButtonClassName) == 0 && n == 5) ||
                              (std::strcmp(name, kComboBoxClassName) == 0 && n == 2) ||
                              (std::strcmp(name, kListBoxClassName) == 0 && n == 2) ||
                              (std::strcmp(name, kStaticClassName) == 0 && n == 1);
    record->doubleClick = double_click ? 1 : 0;
  }
  // Messages without an event code skip the keyboard queries, and their modifier fields keep the
  // zeros they came with.
  if (code != EventCode::None) {
    if (!IsMouseEvent(code)) {
      record->shift = ws.IsKeyDown(kKeyShift) ? 1 : 0;
      record->ctrl = ws.IsKeyDown(kKeyControl) ? 1 : 0;
    }
    record->alt = ws.IsKeyDown(kKeyAlt) ? 1 : 0;
    record->capsLock = ws.IsKeyToggled(kKeyCapsLock) ? 1 : 0;
    record->command = record->ctrl;
  }
  return code;
}

// ---------------------------------------------------------------------------
// The registry

WindowManager* WindowManager::Obtain() {
  if (g_manager == nullptr) {
    // If this fails the pointer stays null, so a later call tries again.
    g_manager = new (std::nothrow) WindowManager();  // kept to the end of the process
    if (g_manager == nullptr) return nullptr;
    g_manager->reference_count_ = 1;
    return g_manager;
  }
  ++g_manager->reference_count_;
  return g_manager;
}

WindowManager* WindowManager::Existing() { return g_manager; }

// A linear search over at most 100 entries. The index holds only until the registry changes, since
// removal shifts later entries down; look it up again after calling a handler.
int32_t WindowManager::IndexOf(WindowHandle window) const {
  if (window == kNoWindow) return -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (entries_[i]->window == window) return i;
  }
  return -1;
}

const WindowEntry* WindowManager::EntryOf(WindowHandle window) const {
  const int32_t i = IndexOf(window);
  return i < 0 ? nullptr : entries_[i];
}

WindowHandle WindowManager::CreateDialogWindow(WindowHandle parent, int32_t x, int32_t y,
                                               int32_t width, int32_t height,
                                               int32_t frameStyle) {
  WindowSystem& ws = CurrentWindowSystem();
  // The dialog is not registered yet, so HandleMessage ignores its messages until Register has
  // run. The instance passed is 0 unless StartToolkit registered one.
  const WindowHandle window = ws.CreateDialog(parent, FrameStyleWord(frameStyle), 0,
                                              ModuleInstance(MainModuleId), DialogProcedure);
  if (window == kNoWindow) return kNoWindow;
  // The position comes first because SetClientSize keeps whatever top-left corner it finds.
  // Neither result is checked; a window that could not be moved or sized is still returned.
  MoveTopLeft(window, Point{x, y});
  SetClientSize(window, width, height);
  return window;
}

bool WindowManager::Register(WindowHandle window, WindowHandle owner, EventHandler handler,
                             uintptr_t context, int32_t tickPeriod, bool disableOwner,
                             bool acceptDrops) {
  if (window == kNoWindow || handler == nullptr || count_ >= kMaxWindows ||
      IndexOf(window) >= 0) {
    return false;
  }
  // Zero fill starts the entry inactive and with lastTick at 0. The first tick is therefore due at
  // the first idle step once the clock reading has reached the period.
  auto* entry = static_cast<WindowEntry*>(ToolkitAlloc(sizeof(WindowEntry), true));
  if (entry == nullptr) return false;
  entry->window = window;
  entry->owner = owner;
  entry->context = context;
  entry->handler = handler;
  entry->tickPeriod = tickPeriod;
  entry->disableOwner = disableOwner ? 1 : 0;
  // Recorded before the owner is disabled below; afterwards the answer would be lost.
  entry->ownerWasEnabled = owner != kNoWindow && IsEnabled(owner) ? 1 : 0;
  // The window-system layer offers no drop targets; the flag is kept.
  entry->acceptDrops = acceptDrops ? 1 : 0;
  // The entry is added before Init so that the handler can already use ContextOf or register
  // windows owned by this one. It is still inactive, so window messages arriving during Init do
  // not reach the handler.
  entries_[count_++] = entry;
  if (disableOwner) Disable(owner);

  EventRecord record{};
  record.window = window;
  record.code = EventCode::Init;
  record.context = context;
  const uint8_t refused = handler(window, EventCode::Init, &record);
  // Only the value 1 refuses. The handler then still receives Closed through Unregister, so it can
  // release what it set up during Init.
  if (refused == 1) {
    Unregister(window);
    return false;
  }
  // Init may have registered or removed windows, which can move this entry.
  const int32_t index = IndexOf(window);
  if (index < 0) return false;  // the handler unregistered the window itself
  entries_[index]->active = 1;
  // Must follow the active flag: Update asks for the repaint now, and HandleMessage would drop the
  // Paint of an inactive window.
  Invalidate(window);
  Update(window);
  return true;
}

bool WindowManager::Unregister(WindowHandle window) {
  if (window == kNoWindow) return false;
  // Marked first so that, in an ownership cycle, the windows it owns do not
  // unregister it again as theirs (invariant 4).
  const int32_t self = IndexOf(window);
  if (self >= 0) entries_[self]->releasing = 1;
  // Owned windows first; rescan from the start after every removal.
  bool removed = true;
  // If A owns B and B owns C, the Closed events arrive in the order C, B, A. The nested call runs
  // handlers and shifts the array, so neither i nor e may be used after it. This pass also runs
  // for a window that is not registered itself, although the result is then false.
  while (removed) {
    removed = false;
    for (int32_t i = 0; i < count_; ++i) {
      const WindowEntry* e = entries_[i];
      // The test against window itself keeps a window that is its own owner from recursing.
      if (e->owner == window && e->window != window && e->closing == 0 && e->releasing == 0) {
        Unregister(e->window);
        removed = true;
        break;
      }
    }
  }
  // Closed handlers of the owned windows may have shifted or removed the entry, so the index from
  // the start is out of date.
  const int32_t index = IndexOf(window);
  if (index < 0) return false;
  WindowEntry* entry = entries_[index];
  // A window already being unregistered (its Closed handler asked again) is
  // finished by the outer call; delivering Closed twice would free it twice.
  if (entry->closing != 0) return false;
  // Set before the handler runs. From here HandleMessage drops the window's messages, so
  // destroying the window inside the Closed handler does not produce another Close event.
  entry->closing = 1;
  EventRecord record{};
  record.window = window;
  record.code = EventCode::Closed;
  record.context = entry->context;
  entry->handler(window, EventCode::Closed, &record);
  // The handler may have changed the registry; find the entry again.
  int32_t at = -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (entries_[i] == entry) at = i;
  }
  if (at < 0) return true;
  ToolkitFree(entry);
  // Closing the gap keeps registration order. With four entries and at = 1, entries 2 and 3 move
  // to 1 and 2, and slot 3 becomes null.
  for (int32_t i = at; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
  entries_[count_ - 1] = nullptr;
  --count_;
  return true;
}

// The owner is known only while the entry exists, so call this before the entry is freed, for
// example from the Closed handler. The owner is enabled before the window goes, so that Windows
// can hand activation back to it. The entry itself is not removed here.
bool WindowManager::DestroyDialog(WindowHandle window) {
  const int32_t index = IndexOf(window);
  if (index >= 0 && entries_[index]->disableOwner != 0) Enable(entries_[index]->owner);
  return CurrentWindowSystem().DestroyWindow(window);
}

uintptr_t WindowManager::ContextOf(WindowHandle window) const {
  const int32_t index = IndexOf(window);
  return index < 0 ? 0 : entries_[index]->context;
}

bool WindowManager::IsRegistered(WindowHandle window) const { return IndexOf(window) >= 0; }

WindowHandle WindowManager::WindowAt(int32_t index) const {
  // Needed before the clamp, whose bounds would be reversed with no entries. With three entries,
  // index 7 gives the last one and -1 the first.
  if (count_ <= 0) return kNoWindow;
  const int32_t i = std::clamp(index, 0, count_ - 1);
  return entries_[i]->window;
}

// The loop ends through Unregister, normally after a Close event whose handler returned 0. Other
// registered windows are served as well; blocking the owner is the job of the disableOwner flag.
bool WindowManager::RunModal(WindowHandle window) {
  if (!IsRegistered(window)) return false;
  while (IsRegistered(window)) RunRound();
  return true;
}

void WindowManager::RunRound() {
  const int32_t n = count_;
  // Newest windows are served first. Handlers run inside the pump, so a changed count ends the
  // pass, as i was chosen for the old one. If one window went and another came, the count is equal
  // and WindowAt still yields a valid entry.
  for (int32_t i = n - 1; i >= 0; --i) {
    PumpMessages(WindowAt(i), true, true);
    if (count_ != n) break;
  }
  // Takes what the window passes left in the queue, without dialog keys. The idle step follows, so
  // ticks run after queued input.
  PumpMessages(kNoWindow, false, false);
  if (count_ > 0) IdleStep(true);
}

// Ticks come from the clock on every idle step. Unlike a loop that polls
// while a tick is pending, this one waits for input with a time-out that ends
// when the earliest tick falls due, so an idle dialog costs no processor time
// between its ticks while input is still handled at once.
void WindowManager::IdleStep(bool mayWait) {
  if (count_ == 0) return;
  WindowSystem& ws = CurrentWindowSystem();
  bool busy = false;
  int64_t wait = -1;  // milliseconds until the next tick; -1: none pending
  for (int32_t i = 0; i < count_; ++i) {
    WindowEntry* entry = entries_[i];
    // Read again for each entry, because an earlier tick handler may have taken noticeable time.
    const uint32_t now = ws.Milliseconds();
    // A period of 0 is allowed: it ticks on each step and makes the wait 0.
    if (entry->tickPeriod < 0) continue;
    const uint32_t period = static_cast<uint32_t>(entry->tickPeriod);
    // Unsigned subtraction survives the clock wrapping: a last tick at 0xFFFFFFFB and a reading of
    // 5 give 10.
    const uint32_t elapsed = now - entry->lastTick;
    int64_t remaining;
    if (elapsed >= period) {
      entry->elapsed = elapsed;
      // Set to now, not to the due time, so missed ticks do not pile up: with a period of 50 and
      // 130 elapsed, one tick is delivered. It is set before the handler so that a modal loop run
      // inside it does not deliver the same tick again.
      entry->lastTick = now;
      EventRecord record{};
      record.window = entry->window;
      record.code = EventCode::Tick;
      record.context = entry->context;
      const EventHandler handler = entry->handler;
      const int32_t count_before = count_;
      if (handler(entry->window, EventCode::Tick, &record) == 1) busy = true;
      // The entry may be gone now; do not touch it. A handler that changed
      // the registry (a window came or went) ends the step without waiting,
      // so the caller's loop sees the change at once.
      if (count_ != count_before) return;
      remaining = period;
    } else {
      remaining = period - elapsed;
    }
    // The shortest remaining time wins: 30 and 12 milliseconds give a wait of 12.
    if (wait < 0 || remaining < wait) wait = remaining;
  }
  if (!mayWait || busy) return;
  WindowMessage pending{};
  // A tick handler may have queued messages since the last pump. This look leaves them in the
  // queue and returns, so the next round handles them without waiting first.
  if (ws.Peek(kNoWindow, false, &pending)) return;
  ws.WaitForInput(static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
}

// ---------------------------------------------------------------------------
// The dialog procedure

intptr_t WindowManager::HandleMessage(WindowHandle window, uint32_t message, uintptr_t first,
                                      uintptr_t second) {
  const int32_t index = IndexOf(window);
  if (index < 0) return 0;
  const WindowEntry* entry = entries_[index];
  // Keeps window messages away from the handler during Init and once Closed has begun. Returning 0
  // leaves the message to default processing.
  if (entry->active == 0 || entry->closing != 0) return 0;
  // Copied because the handler may unregister its own window and free the entry. After a handler
  // call, only the window handle is used.
  const EventHandler handler = entry->handler;
  WindowSystem& ws = CurrentWindowSystem();

  EventRecord record{};
  record.window = window;
  record.message = WindowMessage{window, message, first, second};
  const int32_t code = TranslateEvent(record.message, &record);
  record.context = entry->context;

  uint8_t result = 0;
  switch (code) {
    case EventCode::Sizing: {
      // The second parameter points at the proposed outer rectangle in screen coordinates. With a
      // frame of 8, 31, 8, 8 and the client origin at (108, 131), a proposal of (100, 100, 516,
      // 539) becomes (-8, -31, 408, 408) and then the client rectangle (0, 0, 400, 400).
      int32_t fl = 0, ft = 0, fr = 0, fb = 0;
      FrameSizes(window, &fl, &ft, &fr, &fb);
      Rect* proposed = reinterpret_cast<Rect*>(second);
      if (proposed != nullptr) {
        Rect r = *proposed;
        ScreenToClientRect(window, &r);
        record.rect = Rect{r.left + fl, r.top + ft, r.right - fr, r.bottom - fb};
      }
      result = handler(window, code, &record);
      // The reverse path: if the handler sets right to 300, adding the frame gives 308 and the
      // screen conversion 416. A result of 0 leaves the proposal as it was.
      if (result != 0 && proposed != nullptr) {
        Rect r{record.rect.left - fl, record.rect.top - ft, record.rect.right + fr,
               record.rect.bottom + fb};
        ClientToScreenRect(window, &r);
        *proposed = r;
      }
      break;
    }
    case EventCode::Paint:
      // BeginPaint clears the update region, so the loop normally runs once; it runs again if the
      // handler invalidated more, and the last result counts. Without an update region the handler
      // is not called and the result stays 0.
      while (ws.HasUpdateRegion(window)) {
        Rect area{};
        const DcHandle dc = ws.BeginPaint(window, &area);
        record.paintDc = dc;
        record.rect = area;
        result = handler(window, code, &record);
        ws.EndPaint(window, dc);
      }
      break;
    case EventCode::DropFiles:
      // No window accepts drops and the layer delivers none; a stray drop
      // message is ignored as one whose file list could not be built.
      return 0;
    default:
      result = handler(window, code, &record);
      break;
  }
  // A nonzero result from the handler keeps the window registered. The entry may already be gone
  // here, in which case Unregister finds nothing to remove.
  if (code == EventCode::Close && result == 0) Unregister(window);
  return result == 255 ? -1 : static_cast<intptr_t>(result);
}

intptr_t DialogProcedure(WindowHandle window, uint32_t message, uintptr_t first,
                         uintptr_t second) {
  WindowManager* manager = WindowManager::Existing();
  if (manager == nullptr) return 0;
  // Answered here, as the window cannot be registered while it is still being created. For a
  // Windows dialog, 1 asks for the default keyboard focus.
  if (message == kMsgInitDialog) return 1;
  return manager->HandleMessage(window, message, first, second);
}

int32_t PumpMessages(WindowHandle window, bool dialogNavigation, bool focusCheck) {
  WindowSystem& ws = CurrentWindowSystem();
  int32_t count = 0;
  WindowMessage message{};
  if (dialogNavigation && window != kNoWindow) {
    // Decided once before the loop, so a focus change made by a dispatched message takes effect at
    // the next call.
    const bool navigation = !(focusCheck && ws.Focus() == window);
    while (ws.Peek(window, true, &message)) {
      ++count;
      // A message taken as a dialog key has been processed already; dispatching it too would
      // deliver it twice. It still counts as removed.
      if (navigation && ws.HandleDialogNavigation(window, message)) continue;
      ws.Translate(message);
      ws.Dispatch(message);
    }
  } else {
    while (ws.Peek(window, true, &message)) {
      ++count;
      ws.Translate(message);
      ws.Dispatch(message);
    }
  }
  return count;
}

}  // namespace qlpack
