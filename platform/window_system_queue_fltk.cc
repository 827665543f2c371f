// The X11 back end's message queue: posting, sending and dispatching, Peek
// with its paint messages, translation and dialog navigation by the shared
// rules, and waiting in the display connection without spinning.
// Threading: the user-interface thread only.
#include "platform/window_system_fltk_private.h"

#include "platform/clock.h"
#include "platform/dialog_navigation.h"
#include "platform/window_keys.h"

namespace qlpack::fltk_back_end {

// --- Message queue ------------------------------------------------------------------------

bool FltkSystem::Post(WindowHandle window, uint32_t message, uintptr_t first, uintptr_t second) {
  if (window != kNoWindow && Find(window) == nullptr) return false;
  queue_.push_back(WindowMessage{window, message, first, second});
  return true;
}

void FltkSystem::PostCommand(WindowHandle control, uint32_t notification) {
  Win* w = Find(control);
  if (w == nullptr || w->kind == WindowKind::kDialog || !InputAllowed(control)) return;
  Post(w->parent, kMsgCommand, PackCommand(static_cast<uint32_t>(w->id), notification), control);
}

intptr_t FltkSystem::DefaultControlProcedure(Win*, uint32_t, uintptr_t, uintptr_t) {
  // The widgets behave natively under FLTK; messages that reach a control
  // through the queue need nothing more.
  return 0;
}

intptr_t FltkSystem::Send(WindowHandle window, uint32_t message, uintptr_t first,
                          uintptr_t second) {
  Win* w = Find(window);
  if (w == nullptr) return 0;
  if (w->kind != WindowKind::kDialog) return DefaultControlProcedure(w, message, first, second);
  intptr_t result = 0;
  if (w->procedure != nullptr) result = w->procedure(window, message, first, second);
  if (message == kMsgPaint) {
    // Default painting: erase and validate what the procedure left.
    w = Find(window);
    if (w != nullptr && w->has_update) {
      Rect area{};
      EndPaint(window, BeginPaint(window, &area));
    }
  }
  return result;
}

intptr_t FltkSystem::Dispatch(const WindowMessage& message) {
  Win* w = Find(message.window);
  if (w == nullptr) return 0;
  if (IsInputMessage(message.number) && !EffectivelyEnabled(w)) return 0;
  return Send(message.window, message.number, message.first, message.second);
}

void FltkSystem::PollFltk(bool force) {
  if (polling_) return;
  const uint32_t now = MonotonicMilliseconds();
  if (!force && now - last_poll_ < kPollInterval) return;
  polling_ = true;
  Fl::check();
  polling_ = false;
  last_poll_ = MonotonicMilliseconds();
}

bool FltkSystem::Peek(WindowHandle filter, bool remove, WindowMessage* message) {
  if (message != nullptr) *message = WindowMessage{kNoWindow, kMsgNone, 0, 0};
  if (message == nullptr) return false;
  if (filter != kNoWindow && Find(filter) == nullptr) return false;
  PollFltk(false);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (filter == kNoWindow || tree_.IsInside(it->window, filter)) {
      *message = *it;
      if (remove) queue_.erase(it);
      return true;
    }
  }
  const WindowHandle paint = tree_.PaintDue(filter);
  if (paint == kNoWindow) return false;
  *message = WindowMessage{paint, kMsgPaint, 0, 0};
  return true;
}

bool FltkSystem::InputPending() {
  return !queue_.empty() || tree_.PaintDue(kNoWindow) != kNoWindow;
}

bool FltkSystem::WaitForInput(int32_t timeout_ms) {
  PollFltk(true);
  if (InputPending()) return true;
  const uint32_t start = MonotonicMilliseconds();
  for (;;) {
    double wait_seconds = 3600.0;
    if (timeout_ms >= 0) {
      const uint32_t elapsed = MonotonicMilliseconds() - start;
      if (elapsed >= static_cast<uint32_t>(timeout_ms)) return false;
      wait_seconds = (static_cast<uint32_t>(timeout_ms) - elapsed) / 1000.0;
    }
    // Blocks in the display connection until an event or the time-out.
    polling_ = true;
    Fl::wait(wait_seconds);
    polling_ = false;
    last_poll_ = MonotonicMilliseconds();
    if (InputPending()) return true;
  }
}

bool FltkSystem::Translate(const WindowMessage& message) {
  if (Find(message.window) == nullptr) return false;
  WindowMessage character{};
  if (!window_keys::CharacterMessage(message, IsKeyDown(kKeyShift), IsKeyToggled(kKeyCapsLock),
                                     &character)) {
    return false;
  }
  // The character is the next message taken, before anything queued later.
  queue_.push_front(character);
  return true;
}

bool FltkSystem::HandleDialogNavigation(WindowHandle dialog, const WindowMessage& message) {
  return NavigateDialog(*this, tree_, dialog, message);
}

bool FltkSystem::IsKeyDown(uint32_t key) {
  switch (key) {
    case kKeyShift:
      return Fl::event_state(FL_SHIFT) != 0;
    case kKeyControl:
      return Fl::event_state(FL_CTRL) != 0;
    case kKeyAlt:
      return Fl::event_state(FL_ALT) != 0;
    default:
      return false;
  }
}

bool FltkSystem::IsKeyToggled(uint32_t key) {
  return key == kKeyCapsLock && Fl::event_state(FL_CAPS_LOCK) != 0;
}

}  // namespace qlpack::fltk_back_end
