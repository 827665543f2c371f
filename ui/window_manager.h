// Dialog windows and the message loop: empty modeless dialogs made from a
// frame-style word, the process-wide WindowManager registry of up to 100
// toolkit windows with one EventHandler each, the DialogProcedure that turns
// window messages into numbered events, the tick derived from the millisecond
// clock, PumpMessages with dialog keyboard navigation, and RunModal.
// No controls or drawing here. Threading: user-interface thread only; handlers
// may re-enter (register, unregister, pump, run another modal loop).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window_system.h"

namespace qlpack {

class PathString;

// Event codes handed to EventHandlers. The numbers are part of the
// interface: application handlers switch on them.
namespace EventCode {
enum : int32_t {
  None = 0,  // a message not in this table; the handler is still called
  Init = 4,
  Close = 5,
  Closed = 6,
  Activate = 7,
  Deactivate = 8,
  Sizing = 9,
  Maximized = 10,
  Minimized = 11,
  Restored = 12,
  LeftDown = 13,
  RightDown = 14,
  LeftUp = 15,
  RightUp = 16,
  MouseMove = 17,
  KeyDown = 18,
  Char = 19,
  KeyUp = 20,
  Paint = 21,
  Tick = 22,
  Command = 23,
  DropFiles = 24,
  VScroll = 27,
};
}  // namespace EventCode

// The files of one drop. Kept for the event's shape: no window of this
// program accepts drops, and the window-system layer offers none.
struct DropList {
  uint8_t kind;  // always 1
  uint32_t count;
  PathString* files;
};

// What a handler learns about one event. Zero-filled before it is filled;
// lives on the dispatcher's stack and is valid only during the call.
struct EventRecord {
  WindowHandle window;        // the window the event is for
  WindowHandle sourceWindow;  // the message's window; 0 for Init, Closed, Tick
  int32_t code;
  uintptr_t context;          // the context registered for the window
  DropList* drop;             // DropFiles only
  int32_t x;                  // mouse events: client coordinates
  int32_t y;
  int32_t charCode;           // key events: low byte of the first parameter, signed
  uint32_t keyCode;           // KeyDown, KeyUp: the first parameter
  uint8_t shift;
  uint8_t ctrl;
  uint8_t alt;
  uint8_t capsLock;
  uint8_t command;            // always equal to ctrl
  uint8_t repeat;
  uint8_t doubleClick;
  DcHandle paintDc;           // Paint: the painting device context
  Rect rect;                  // Paint: area to repaint; Sizing: proposed client rect
  uint32_t controlId;         // Command: low 16 bits of the first parameter
  uint32_t notifyCode;        // Command: high 16 bits
  WindowMessage message;      // the raw message, for events from messages
};

// One handler per registered window. For window events the result is 1 when
// the handler dealt with the event, 0 for default processing; Init: 1 refuses
// the window; Sizing: nonzero writes the changed rect back; Tick: 1 means
// busy; 255 makes the dialog procedure return -1.
using EventHandler = uint8_t (*)(WindowHandle window, int32_t code, EventRecord* record);

// One registered window, owned by the WindowManager (toolkit-allocated).
struct WindowEntry {
  WindowHandle window;
  WindowHandle owner;
  int32_t tickPeriod;  // milliseconds; negative: no tick
  uint32_t lastTick;   // clock reading of the last tick; 0 after registration
  uint32_t elapsed;    // time between the last two ticks
  uintptr_t context;
  EventHandler handler;
  uint8_t disableOwner;
  uint8_t ownerWasEnabled;
  uint8_t active;    // Init accepted the window: events are delivered
  uint8_t releasing;  // Unregister is unregistering the windows it owns
  uint8_t closing;   // Closed is being or has been delivered
  uint8_t acceptDrops;
};

inline constexpr int32_t kMaxWindows = 100;

// The style word of a dialog frame style (0 to 6; anything else gives 0).
uint32_t FrameStyleWord(int32_t frame_style);

// The registry of toolkit windows (one per process, created on first use and
// kept to the end of the process).
// Invariants: (1) entries_[0, count_) are non-null and distinct by window,
// entries_[count_, 100) are null; (2) order is registration order; (3) an
// entry's active flag is set only after Init accepted it, its closing flag
// only just before Closed; (4) Unregister sets an entry's releasing flag
// before it unregisters the windows the entry owns, and never unregisters an
// owned window whose releasing or closing flag is set, so an ownership cycle
// (A owns B, B owns A) ends and the recursion is at most kMaxWindows deep.
// Entry states: registered (Register, during Init) -> active (Register) ->
// releasing (Unregister, owned windows first) -> closing (Unregister, during
// Closed) -> gone (Unregister frees it).
class WindowManager {
 public:
  // The process's manager, created on first call (null when it cannot be);
  // each further call counts a reference.
  static WindowManager* Obtain();
  // The manager if it has been created, else null; counts nothing.
  static WindowManager* Existing();

  // A hidden dialog of client size width x height whose outer top-left corner
  // is at screen (x, y). Null when the window system refuses.
  WindowHandle CreateDialogWindow(WindowHandle parent, int32_t x, int32_t y, int32_t width,
                                  int32_t height, int32_t frameStyle);
  // Registers and runs Init; false for a null window or handler, a full
  // registry, a window already registered, or a refused Init.
  bool Register(WindowHandle window, WindowHandle owner, EventHandler handler,
                uintptr_t context, int32_t tickPeriod, bool disableOwner, bool acceptDrops);
  // Unregisters owned windows first, delivers Closed, frees the entry. False
  // when the window is not registered.
  bool Unregister(WindowHandle window);
  // Enables the owner when the entry asks for it, then destroys the window.
  bool DestroyDialog(WindowHandle window);
  uintptr_t ContextOf(WindowHandle window) const;
  bool IsRegistered(WindowHandle window) const;
  // False at once for a window that is not registered; true once it has been
  // unregistered.
  bool RunModal(WindowHandle window);
  void RunRound();
  void IdleStep(bool mayWait);
  int32_t WindowCount() const { return count_; }
  // The window of entry min(index, count - 1); null without entries.
  WindowHandle WindowAt(int32_t index) const;
  // The entry of a registered window, or null (for tests and the loop).
  const WindowEntry* EntryOf(WindowHandle window) const;
  uint32_t reference_count() const { return reference_count_; }

  // Used by DialogProcedure.
  intptr_t HandleMessage(WindowHandle window, uint32_t message, uintptr_t first,
                         uintptr_t second);

 private:
  WindowManager() = default;
  int32_t IndexOf(WindowHandle window) const;

  uint32_t reference_count_ = 0;
  WindowEntry* entries_[kMaxWindows] = {};
  int32_t count_ = 0;
};

// The procedure of every dialog CreateDialogWindow makes; applications never
// call it.
intptr_t DialogProcedure(WindowHandle window, uint32_t message, uintptr_t first,
                         uintptr_t second);

// Drains the queue for `window` (and its descendants), or for everything
// when window is null, translating and dispatching each message; with
// dialogNavigation (and a window) Tab / Return / Escape are handled as dialog
// keys unless focusCheck is set and the window itself has the focus.
// Returns the number of messages removed.
int32_t PumpMessages(WindowHandle window, bool dialogNavigation, bool focusCheck);

// The event code a message translates to (the toolkit's table), and the
// record filling of the dialog procedure: `record` gets code, sourceWindow,
// mouse, key, modifier and command fields from `message`.
int32_t TranslateEvent(const WindowMessage& message, EventRecord* record);

}  // namespace qlpack
