// Key translation shared by the window-system back ends (window_keys.h).
// Pure functions; any thread.
#include "platform/window_keys.h"

namespace qlpack::window_keys {

bool ShiftHeld(const WindowMessage& message, bool shift_now) {
  if ((message.second & kFlagsKnown) != 0) return (message.second & kShiftHeld) != 0;
  return shift_now;
}

uint32_t KeyCharacter(uint32_t key, bool shift, bool caps_lock) {
  if (key == kKeyBackspace || key == kKeyTab || key == kKeyReturn || key == kKeyEscape ||
      key == kKeySpace) {
    return key;
  }
  // Shift and Caps Lock cancel out: with both or neither, 'A' (65) becomes 'a' (97).
  if (key >= 'A' && key <= 'Z') return shift != caps_lock ? key : key - 'A' + 'a';
  // Codes from 127 up, such as kKeyDelete and kKeyShift (0x100), fail this test and fall through
  // to 0.
  if (key > ' ' && key < kKeyDelete) return key;  // digits and punctuation
  return 0;
}

bool CharacterMessage(const WindowMessage& message, bool shift_now, bool caps_lock,
                      WindowMessage* character) {
  const bool system = message.number == kMsgSystemKeyDown;
  if (message.number != kMsgKeyDown && !system) return false;
  // A nonzero recorded character wins, and shift_now and caps_lock are then ignored. A second
  // parameter of 0x08410001 gives c = 0x41, and the 0xFFFF mask below passes on only the repeat
  // count, 1.
  uint32_t c = static_cast<uint32_t>((message.second >> kCharShift) & 0xFF);
  if (c == 0) {
    c = KeyCharacter(static_cast<uint32_t>(message.first), ShiftHeld(message, shift_now),
                     caps_lock);
  }
  if (c == 0) return false;
  *character = WindowMessage{message.window, system ? kMsgSystemChar : kMsgChar, c,
                             message.second & 0xFFFF};
  return true;
}

}  // namespace qlpack::window_keys
