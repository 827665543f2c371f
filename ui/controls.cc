// Push buttons, static texts and list boxes on toolkit dialogs.
#include "ui/controls.h"

#include "ui/drawing.h"
#include "ui/toolkit.h"

namespace qlpack {

// Puts child windows on a dialog and wraps each in a small object from toolkit memory. The
// constructors choose a style and pass it to Create, which makes the window, then sets its id and,
// for buttons and statics, its text. The outcome is kept in valid_, which the later operations
// test before they touch window_; destroying an object clears only that flag.
void* Control::operator new(size_t size) noexcept { return ToolkitAlloc(size, true); }
void Control::operator delete(void* pointer) noexcept { ToolkitFree(pointer); }

Control::~Control() {
  // The window stays: it belongs to the dialog.
  valid_ = 0;
}

void Control::Create(const char* class_name, WindowHandle parent, int32_t id, const Rect& rect,
                     const char* text, uint32_t style, bool set_text) {
  window_ = kNoWindow;
  valid_ = 0;
  if (parent == kNoWindow) return;
  WindowSystem& ws = CurrentWindowSystem();
  window_ = ws.CreateControl(class_name, set_text ? text : nullptr, style, rect.left, rect.top,
                             rect.right - rect.left, rect.bottom - rect.top, parent,
                             InstanceOf(parent));
  if (window_ == kNoWindow) return;
  // Must be 1 before the next two calls, since SetId and SetText refuse while it is 0. If either
  // fails it drops back to 0: window_ keeps the handle, but Window() then gives kNoWindow.
  valid_ = 1;
  if (!SetId(id)) valid_ = 0;
  if (set_text && valid_ != 0 && !SetText(text)) valid_ = 0;
}

WindowHandle Control::Window() const { return valid_ != 0 ? window_ : kNoWindow; }

bool Control::SetText(const char* text) {
  if (valid_ == 0) return false;
  return CurrentWindowSystem().SetWindowText(window_, text != nullptr ? text : "");
}

bool Control::SetId(int32_t id) {
  if (valid_ == 0) return false;
  int32_t previous = 0;
  // A previous id of 0 is no failure: only the window system's refusal is.
  return CurrentWindowSystem().SetWindowId(window_, id, &previous);
}

PushButton::PushButton(WindowHandle parent, int32_t id, const Rect& rect, const char* text,
                       uint32_t style) {
  if (text == nullptr) return;
  Create(kButtonClass, parent, id, rect, text, style != 0 ? style : kPushButtonDefaultStyle,
         true);
}
PushButton::~PushButton() = default;

StaticText::StaticText(WindowHandle parent, int32_t id, const Rect& rect, const char* text,
                       uint32_t style) {
  Create(kStaticClass, parent, id, rect, text, style != 0 ? style : kStaticTextDefaultStyle,
         true);
}
StaticText::~StaticText() = default;

ListBox::ListBox(WindowHandle parent, int32_t id, const Rect& rect, uint8_t extendedSelection,
                 uint32_t style) {
  uint32_t s = style != 0 ? style : kListBoxDefaultStyle;
  // The bit is added to a caller's own style as well; the default 0x50B10101 becomes 0x50B10901.
  if (extendedSelection != 0) s |= kListBoxExtendedSelection;
  Create(kListBoxClass, parent, id, rect, nullptr, s, false);
}
ListBox::~ListBox() = default;

bool ListBox::AddString(const char* text) {
  if (valid_ == 0 || text == nullptr) return false;
  const int32_t result = CurrentWindowSystem().ListAddString(window_, text);
  return result != kListError && result != kListNoSpace;
}

bool ListBox::SetHorizontalExtent(int32_t chars) {
  if (valid_ == 0) return false;
  WindowSystem& ws = CurrentWindowSystem();
  const GdiHandle font = ws.ControlFont(window_);
  DcLease lease(window_);
  // Text is measured in the font selected into the context, so the list's own font goes in first;
  // the previous one is put back before the lease releases the context.
  const GdiHandle previous = ws.SelectObject(lease.dc(), font);
  Extent x{0, 0};
  ws.TextExtent(lease.dc(), "X", 1, &x);
  ws.SelectObject(lease.dc(), previous);
  // With an X 7 pixels wide, 40 chars give 280 pixels.
  ws.ListSetHorizontalExtent(window_, x.width * chars);
  return true;
}

}  // namespace qlpack
