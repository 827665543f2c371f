// The X11 back end's event translation: FLTK's keyboard and mouse events
// become the interface's messages for the focused control or the dialog, the
// keyboard state is read from FLTK, and input is held back while a native box
// runs or a dialog is disabled. No drawing.
// Threading: the user-interface thread only.
#include "platform/window_system_fltk_private.h"

#include "platform/window_keys.h"

namespace qlpack::fltk_back_end {

// --- Input from FLTK --------------------------------------------------------------------------

void FltkSystem::PostMouse(Win* dialog, uint32_t number, int x, int y) {
  uintptr_t flags = 0;
  if (Fl::event_state(FL_SHIFT) != 0) flags |= kMouseShiftFlag;
  if (Fl::event_state(FL_CTRL) != 0) flags |= kMouseControlFlag;
  // The modifiers are read while FLTK still holds the event and travel inside the message, since
  // the keyboard may have changed by the time it is handled.
  Post(dialog->handle, number, flags, PackPoint(x, y));
}

uint32_t KeyCodeOf(int key) {
  switch (key) {
    case FL_BackSpace:
      return kKeyBackspace;
    case FL_Tab:
      return kKeyTab;
    case FL_Enter:
    case FL_KP_Enter:
      return kKeyReturn;
    case FL_Escape:
      return kKeyEscape;
    case FL_Delete:
      return kKeyDelete;
    case FL_Shift_L:
    case FL_Shift_R:
      return kKeyShift;
    case FL_Control_L:
    case FL_Control_R:
      return kKeyControl;
    case FL_Alt_L:
    case FL_Alt_R:
      return kKeyAlt;
    case FL_Caps_Lock:
      return kKeyCapsLock;
    case FL_Left:
      return kKeyLeft;
    case FL_Up:
      return kKeyUp;
    case FL_Right:
      return kKeyRight;
    case FL_Down:
      return kKeyDown;
    default:
      break;
  }
  // Letters are reported as their capitals whether or not shift is held: 'a', 97, becomes 65.
  if (key >= 'a' && key <= 'z') return static_cast<uint32_t>(key - 32);
  if (key > 32 && key < 127) return static_cast<uint32_t>(key);
  if (key == ' ') return kKeySpace;
  // Keypad digits give the same codes as the main row, so FL_KP + '5' becomes '5'. The 0 below
  // means the key has no code, and PostKey then posts nothing.
  if (key >= FL_KP + '0' && key <= FL_KP + '9') return static_cast<uint32_t>(key - FL_KP);
  return 0;
}

void FltkSystem::PostKey(Win* target, int event) {
  const bool alt = Fl::event_state(FL_ALT) != 0;
  const uint32_t code = KeyCodeOf(Fl::event_key());
  if (code == 0) return;
  uint32_t number = event == FL_KEYDOWN ? kMsgKeyDown : kMsgKeyUp;
  // With Alt held, the press or release goes out as the system variant of the message instead.
  if (alt) number = event == FL_KEYDOWN ? kMsgSystemKeyDown : kMsgSystemKeyUp;
  uintptr_t second = 1 | window_keys::kFlagsKnown;
  if (Fl::event_state(FL_SHIFT) != 0) second |= window_keys::kShiftHeld;
  if (Fl::event_state(FL_CTRL) != 0) second |= window_keys::kControlHeld;
  if (alt) second |= window_keys::kAltHeld;
  const char* typed = Fl::event_text();
  // The typed character rides along only on a press and only if it is a single byte. Control
  // characters are dropped except 8, 9, 13 and 27, so Ctrl+A, which types 1, sends its key code
  // and modifiers but no character.
  if (event == FL_KEYDOWN && typed != nullptr && Fl::event_length() == 1) {
    const auto c = static_cast<unsigned char>(typed[0]);
    if (c >= 32 || c == 8 || c == 9 || c == 13 || c == 27) {
      second |= static_cast<uintptr_t>(c) << window_keys::kCharShift;
    }
  }
  Post(target->handle, number, code, second);
}

int FltkSystem::HandleEvent(int event, Fl_Window* window) {
  auto* dialog_widget = dynamic_cast<DialogWidget*>(window);
  Win* dialog = dialog_widget != nullptr ? Find(dialog_widget->window_handle()) : nullptr;
  // Windows that are not known dialogs keep FLTK's normal handling. Fl::handle_ is the stage after
  // the dispatch hook, so calling it does not lead back here.
  if (dialog == nullptr) return Fl::handle_(event, window);
  const bool blocked = native_modal_depth_ > 0 || !dialog->enabled;
  switch (event) {
    case FL_CLOSE:
      // Closing only posts a message; the window is not hidden here, so the dialog decides. While
      // blocked, the request is swallowed.
      if (!blocked) Post(dialog->handle, kMsgClose, 0, 0);
      return 1;
    case FL_KEYDOWN:
    case FL_KEYUP: {
      if (blocked) return 1;
      Win* target = Find(focus_);
      // The focus may belong to another dialog. It counts only if it is this dialog or one of its
      // direct children; otherwise the key goes to the dialog itself.
      if (target == nullptr || (target->handle != dialog->handle && target->parent != dialog->handle)) {
        target = dialog;
      }
      if (!EffectivelyEnabled(target)) return 1;
      PostKey(target, event);
      // The dialog keys are the toolkit's (HandleDialogNavigation); all
      // others also reach the FLTK widget, so lists and buttons react as the
      // desktop's own do.
      const int key = Fl::event_key();
      if (key == FL_Tab || key == FL_Enter || key == FL_KP_Enter || key == FL_Escape) return 1;
      if (target == dialog) return 1;
      return Fl::handle_(event, window);
    }
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_MOVE:
    case FL_MOUSEWHEEL: {
      if (blocked) return 1;
      const int x = Fl::event_x();
      const int y = Fl::event_y();
      Win* control = static_cast<Win*>(tree_.ControlAt(dialog->handle, x, y));
      if (control != nullptr && control->kind == WindowKind::kStatic &&
          (control->style & window_style::kStaticNotify) == 0) {
        control = nullptr;  // plain texts let the mouse through to the dialog
      }
      if (event == FL_PUSH) {
        // A double click needs both presses on the same window.
        const WindowHandle pressed = control != nullptr ? control->handle : dialog->handle;
        // FLTK counts clicks without knowing the controls that have no window of their own.
        // Resetting the count makes a quick press on a button and then on the bare dialog two
        // single clicks.
        if (pressed != last_press_) Fl::event_clicks(0);
        last_press_ = pressed;
      }
      const bool captured_by_dialog = mouse_capture_ == dialog->handle;
      if (event == FL_PUSH) mouse_capture_ = control == nullptr ? dialog->handle : kNoWindow;
      // Drags and releases follow the window where the press began, other events the one under the
      // pointer. After a press on the bare dialog, dragging over a button still sends moves and
      // the release to the dialog.
      const bool to_dialog = (event == FL_RELEASE || event == FL_DRAG)
                                 ? captured_by_dialog
                                 : control == nullptr;
      // The capture ends only after to_dialog has been worked out from it, so the release itself
      // still reaches the dialog that took the press.
      if (event == FL_RELEASE) mouse_capture_ = kNoWindow;
      if (!to_dialog) {
        // A disabled control swallows the event; it does not fall through to the dialog beneath.
        if (control != nullptr && !EffectivelyEnabled(control)) return 1;
        return Fl::handle_(event, window);
      }
      const int button = Fl::event_button();
      switch (event) {
        case FL_PUSH:
          if (button == FL_LEFT_MOUSE) {
            // The second press of a double click is sent as the double-click message in place of a
            // button-down, not in addition to it.
            PostMouse(dialog, Fl::event_clicks() > 0 ? kMsgLeftDoubleClick : kMsgLeftDown, x, y);
          } else if (button == FL_RIGHT_MOUSE) {
            PostMouse(dialog, Fl::event_clicks() > 0 ? kMsgRightDoubleClick : kMsgRightDown, x,
                      y);
          }
          return 1;
        case FL_RELEASE:
          if (button == FL_LEFT_MOUSE) PostMouse(dialog, kMsgLeftUp, x, y);
          if (button == FL_RIGHT_MOUSE) PostMouse(dialog, kMsgRightUp, x, y);
          return 1;
        case FL_DRAG:
        case FL_MOVE:
          PostMouse(dialog, kMsgMouseMove, x, y);
          // Moves also go on to FLTK, unlike presses and releases on the dialog, so it can keep
          // its own tracking of the pointer up to date.
          return Fl::handle_(event, window);
        default:
          return Fl::handle_(event, window);
      }
    }
    default:
      return Fl::handle_(event, window);
  }
}

}  // namespace qlpack::fltk_back_end
