// Key translation shared by the window-system back ends: the character a
// key-down types, and the modifier bits a back end may record in a key
// message's second parameter when it knows them at the time of the key.
// Pure functions; any thread.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

namespace qlpack::window_keys {

// Bits of a key message's second parameter above the repeat count (bits
// 0-15). A back end that reads real keyboard events records the character the
// key typed (bits 16-23, 0 for none) and, with kFlagsKnown, the modifiers held
// when it was pressed; without kFlagsKnown the keyboard state asked at the time
// of translation stands in (messages posted by the program or a test).
inline constexpr uintptr_t kCharShift = 16;
inline constexpr uintptr_t kShiftHeld = uintptr_t{1} << 24;
inline constexpr uintptr_t kControlHeld = uintptr_t{1} << 25;
inline constexpr uintptr_t kAltHeld = uintptr_t{1} << 26;
inline constexpr uintptr_t kFlagsKnown = uintptr_t{1} << 27;

// Whether Shift was held for the key message: its recorded bit when known,
// else `shift_now`.
bool ShiftHeld(const WindowMessage& message, bool shift_now);

// The character of key code `key`: Backspace, Tab, Return, Escape and Space
// are their own characters; letters follow Shift and Caps Lock; digits and
// the other printable codes (punctuation, 33-126) are themselves. 0 for keys
// that type nothing (Shift, arrows, Delete ...).
uint32_t KeyCharacter(uint32_t key, bool shift, bool caps_lock);

// The character message that key-down `message` (kMsgKeyDown or
// kMsgSystemKeyDown) produces: the character recorded with the key when there
// is one, else KeyCharacter. kMsgChar or kMsgSystemChar with the key's repeat
// count as second parameter. False (and *character untouched) when the
// message is not a key-down or types nothing.
bool CharacterMessage(const WindowMessage& message, bool shift_now, bool caps_lock,
                      WindowMessage* character);

}  // namespace qlpack::window_keys
