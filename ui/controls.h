// Standard controls: push buttons, static texts and list boxes placed on a
// toolkit dialog at a rectangle in its client coordinates, with a control id
// and a text. A control object does not own its window: deleting the object
// leaves the window, which goes with its dialog. Objects live in toolkit
// memory (ToolkitAlloc / ToolkitFree). Threading: user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window_system.h"

namespace qlpack {

// Default styles, used when a creator passes style 0.
inline constexpr uint32_t kPushButtonDefaultStyle = 0x50810000u;
inline constexpr uint32_t kStaticTextDefaultStyle = 0x50000100u;
inline constexpr uint32_t kListBoxDefaultStyle = 0x50B10101u;
inline constexpr uint32_t kListBoxExtendedSelection = 0x800u;

// The base of the three controls.
// Invariant: valid_ is 1 only when the window was created and its id (and,
// for buttons and statics, its text) were set; every operation but
// destruction does nothing and returns false or null while it is 0.
class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Toolkit memory; a failed allocation makes `new` give null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

  // The child window, or null when not valid.
  WindowHandle Window() const;
  bool valid() const { return valid_ != 0; }
  // Sets the window text; null sets the empty string.
  bool SetText(const char* text);
  // Sets the id word; a previous id of 0 is no failure.
  bool SetId(int32_t id);

 protected:
  Control() = default;
  // Creates the window and sets id (and text when set_text): the common part
  // of the constructors.
  void Create(const char* class_name, WindowHandle parent, int32_t id, const Rect& rect,
              const char* text, uint32_t style, bool set_text);

  WindowHandle window_ = kNoWindow;
  uint8_t valid_ = 0;
};

class PushButton final : public Control {
 public:
  // text is required: null creates no window.
  PushButton(WindowHandle parent, int32_t id, const Rect& rect, const char* text,
             uint32_t style);
  ~PushButton() override;
};

class StaticText final : public Control {
 public:
  // text may be null (empty).
  StaticText(WindowHandle parent, int32_t id, const Rect& rect, const char* text,
             uint32_t style);
  ~StaticText() override;
};

class ListBox final : public Control {
 public:
  ListBox(WindowHandle parent, int32_t id, const Rect& rect, uint8_t extendedSelection,
          uint32_t style);
  ~ListBox() override;

  // Appends the string; false for null text or when the list reports an
  // error or lack of space.
  bool AddString(const char* text);
  // Lets the list scroll horizontally over `chars` widths of "X" in its font.
  bool SetHorizontalExtent(int32_t chars);
};

}  // namespace qlpack
