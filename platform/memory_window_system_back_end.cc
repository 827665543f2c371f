// The in-memory window-system back end (memory_window_system_back_end.h and
// docs/window_system.md for its fixed metrics): set-up, windows, geometry,
// state and list boxes, and the process-wide current back end. Drawing and
// the queue have files of their own; the test driver is
// memory_window_system.cc. User-interface thread.
#include "platform/memory_window_system_back_end.h"

#include "platform/memory_window_system.h"
#include "platform/memory_window_system_private.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace qlpack {

using namespace memory_back_end;  // NOLINT: the back end's own helpers

namespace {

// Borrowed, never deleted here. Null means that nothing is installed, and CurrentWindowSystem()
// then falls back to the default back end.
WindowSystem* g_installed = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

MemoryWindowBackEnd::MemoryWindowBackEnd() {
  // Stock objects take their handles from the same counter as created ones, so the four calls
  // below fix them: white brush 0x3000, black brush 0x3001, black pen 0x3002, system font 0x3003.
  // Reordering the calls changes the handles.
  auto make_stock = [this](Object::Kind kind, ColourWord colour) {
    auto object = std::make_unique<Object>();
    object->kind = kind;
    object->stock = true;
    object->colour = colour;
    if (kind == Object::Kind::kFont) {
      std::strcpy(object->font.face, "System");
      object->font.height = kSystemLineHeight;
      object->font.width = kSystemCharWidth;
      object->font.weight = 700;
    }
    const GdiHandle handle = next_object_++;
    objects_[handle] = std::move(object);
    return handle;
  };
  stock_[0] = make_stock(Object::Kind::kBrush, kWhite);
  stock_[kStockBlackBrush] = make_stock(Object::Kind::kBrush, kBlack);
  stock_[kStockBlackPen] = make_stock(Object::Kind::kPen, kBlack);
  stock_[kStockSystemFont] = make_stock(Object::Kind::kFont, kBlack);
}

MemoryWindowBackEnd::~MemoryWindowBackEnd() {
  // Without this, CurrentWindowSystem() would return a reference to a destroyed object. The
  // comparison leaves another installed back end in place.
  if (g_installed == this) g_installed = nullptr;
}

void MemoryWindowBackEnd::SetScreenSize(Extent size) { screen_ = size; }

void MemoryWindowBackEnd::SetResponder(DialogResponder* responder) {
  responder_ = responder != nullptr ? responder : &default_responder_;
}

void MemoryWindowBackEnd::UseRealClock(bool real) { real_clock_ = real; }
void MemoryWindowBackEnd::SetMilliseconds(uint32_t now) { manual_now_ = now; }
// The addition is unsigned and wraps at 2^32, so times are best compared by their difference.
void MemoryWindowBackEnd::AdvanceMilliseconds(uint32_t delta) { manual_now_ += delta; }



// Asking uses up one planned failure. With a count of 2, two calls return true and the third finds
// 0 and returns false. Where a caller places this test among its argument checks therefore decides
// whether a rejected call consumes a failure.
bool MemoryWindowBackEnd::Failing(FailPoint point) {
  auto it = failures_.find(point);
  if (it == failures_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}


MemoryWindowBackEnd::Window* MemoryWindowBackEnd::Find(WindowHandle window) const {
  // The downcast relies on the tree holding only Window records, which is what CreateDialog and
  // CreateControl add. The tree keeps ownership, so the pointer must not be used after a call that
  // may destroy the window.
  return static_cast<Window*>(tree_.Find(window));
}

MemoryWindowBackEnd::Dc* MemoryWindowBackEnd::FindDc(DcHandle dc) const {
  if (dc == kNoDc) return nullptr;
  auto it = dcs_.find(dc);
  return it == dcs_.end() ? nullptr : it->second.get();
}

MemoryWindowBackEnd::Object* MemoryWindowBackEnd::FindObject(GdiHandle object) const {
  if (object == kNoObject) return nullptr;
  auto it = objects_.find(object);
  return it == objects_.end() ? nullptr : it->second.get();
}


// ---------------------------------------------------------------------------
// Program, screen, clock

InstanceHandle MemoryWindowBackEnd::ProgramInstance() { return kProgramInstance; }
Extent MemoryWindowBackEnd::ScreenSize() { return screen_; }

uint32_t MemoryWindowBackEnd::Milliseconds() {
  return real_clock_ ? MonotonicMilliseconds() : manual_now_;
}

// ---------------------------------------------------------------------------
// Windows

WindowHandle MemoryWindowBackEnd::CreateDialog(WindowHandle parent, uint32_t style,
                                              uint32_t extended_style, InstanceHandle instance,
                                              WindowProcedure procedure) {
  // Tested before the parent is looked at, so a call with a bad parent still uses up a planned
  // failure. CreateControl does it the other way round.
  if (Failing(FailPoint::kCreateDialog)) return kNoWindow;
  if (parent != kNoWindow && Find(parent) == nullptr) return kNoWindow;
  auto w = std::make_unique<Window>();
  w->kind = WindowKind::kDialog;
  w->parent = parent;
  // The dialog starts hidden even when the style asks for visible, so that its procedure can fill
  // it during kMsgInitDialog. ShowWindow below then makes the visible transition, with its repaint
  // and activation.
  w->style = style & ~window_style::kVisible;
  w->extended_style = extended_style;
  w->instance = instance;
  w->procedure = procedure;
  w->enabled = (style & window_style::kDisabled) == 0;
  const Rect in = Insets(style);
  // The outer rectangle is just the frame, which leaves a client area of 0 x 0 until MoveWindow
  // gives the dialog a size.
  w->place = Rect{0, 0, in.left + in.right, in.top + in.bottom};
  const WindowHandle handle = next_window_++;
  w->handle = handle;
  {
    // The lock covers only the insertion. It must be released before the procedure runs, because
    // the procedure may post messages or create controls, which take this non-recursive mutex
    // again.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    tree_.Add(std::move(w));
  }
  if (procedure != nullptr) {
    const intptr_t result = procedure(handle, kMsgInitDialog, 0, 0);
    // The procedure may have destroyed its own dialog, so the record is looked up again by handle.
    // The same holds after ShowWindow, and the caller gets kNoWindow if the dialog did not
    // survive.
    Window* created = Find(handle);
    if (created != nullptr) created->focus_on_show = result != 0;
  }
  if (Find(handle) != nullptr && (style & window_style::kVisible) != 0) ShowWindow(handle, true);
  return Find(handle) != nullptr ? handle : kNoWindow;
}

WindowHandle MemoryWindowBackEnd::CreateControl(const char* class_name, const char* text,
                                               uint32_t style, int32_t x, int32_t y,
                                               int32_t width, int32_t height,
                                               WindowHandle parent, InstanceHandle instance) {
  Window* p = Find(parent);
  WindowKind kind = WindowKind::kDialog;
  // Only a dialog can carry controls, so controls never nest. The class lookup also fills in
  // `kind`, which the record needs below.
  if (p == nullptr || p->kind != WindowKind::kDialog || !ControlKindOfClass(class_name, &kind)) {
    return kNoWindow;
  }
  if (Failing(FailPoint::kCreateControl)) return kNoWindow;
  auto w = std::make_unique<Window>();
  w->kind = kind;
  w->parent = parent;
  w->style = style | window_style::kChild;
  w->instance = instance;
  w->text = text != nullptr ? text : "";
  // A negative size counts as 0, so the rectangle is never inverted: x 10 with width -5 gives left
  // 10 and right 10.
  w->place = Rect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->visible = (style & window_style::kVisible) != 0;
  w->enabled = (style & window_style::kDisabled) == 0;
  const WindowHandle handle = next_window_++;
  w->handle = handle;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    tree_.Add(std::move(w));
  }
  return handle;
}

bool MemoryWindowBackEnd::DestroyWindow(WindowHandle window) {
  Window* w = Find(window);
  // The flag stops re-entry: a procedure that calls DestroyWindow on its own window while handling
  // kMsgDestroy gets false instead of recursing without end.
  if (w == nullptr || w->destroying) return false;
  w->destroying = true;
  // Owned dialogs go first.
  for (WindowHandle owned : tree_.OwnedDialogs(window)) DestroyWindow(owned);
  // The window, then what lies on it, in tree order.
  // (An owned dialog still there is being destroyed further up the stack.)
  std::vector<WindowHandle> doomed;
  // Collects handles, not pointers, and marks each window before any procedure runs, so that a
  // nested call cannot start destroying one of them a second time.
  for (WindowHandle h : tree_.DestructionOrder(window)) {
    Window* x = Find(h);
    if (h != window && x->kind == WindowKind::kDialog) continue;
    x->destroying = true;
    doomed.push_back(h);
  }
  // Every procedure is told while all the doomed windows still exist, so a handler can still read
  // the texts and items of its controls. Removal waits for the next loop.
  for (WindowHandle h : doomed) {
    Window* x = Find(h);
    if (x != nullptr && x->procedure != nullptr) x->procedure(h, kMsgDestroy, 0, 0);
  }
  // Taken only now because the procedures above may post or destroy windows themselves, which
  // needs the same mutex. Removal from the tree and purging of the queue happen under one lock, so
  // Post cannot see a state between the two.
  std::lock_guard<std::mutex> lock(queue_mutex_);
  for (WindowHandle h : doomed) {
    if (focus_ == h) focus_ = kNoWindow;
    tree_.Remove(h);
  }
  // Drops messages still waiting for the removed windows, including those their procedures posted
  // while handling kMsgDestroy.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const WindowMessage& m) {
                                return std::find(doomed.begin(), doomed.end(), m.window) !=
                                       doomed.end();
                              }),
               queue_.end());
  return true;
}

bool MemoryWindowBackEnd::IsWindow(WindowHandle window) { return Find(window) != nullptr; }

WindowHandle MemoryWindowBackEnd::Parent(WindowHandle window) {
  const Window* w = Find(window);
  if (w == nullptr) return kNoWindow;
  return w->parent;
}

size_t MemoryWindowBackEnd::ClassName(WindowHandle window, char* name, size_t capacity) {
  const Window* w = Find(window);
  return CopyText(w == nullptr ? "" : ClassNameOfKind(w->kind), name, capacity);
}

InstanceHandle MemoryWindowBackEnd::InstanceOf(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : w->instance;
}

uint32_t MemoryWindowBackEnd::Style(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : WindowTree::ReportedStyle(*w);
}

uint32_t MemoryWindowBackEnd::ExtendedStyle(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : w->extended_style;
}

bool MemoryWindowBackEnd::HasMenu(WindowHandle) { return false; }

int32_t MemoryWindowBackEnd::WindowId(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : w->id;
}

bool MemoryWindowBackEnd::SetWindowId(WindowHandle window, int32_t id, int32_t* previous) {
  // Cleared first, so a failed call leaves 0 there. As 0 can also be a real earlier id, only the
  // return value tells the two apart.
  if (previous != nullptr) *previous = 0;
  Window* w = Find(window);
  if (w == nullptr || Failing(FailPoint::kSetWindowId)) return false;
  if (previous != nullptr) *previous = w->id;
  w->id = id;
  return true;
}

bool MemoryWindowBackEnd::SetWindowText(WindowHandle window, const char* text) {
  Window* w = Find(window);
  // Null text is refused here, whereas CreateControl takes it as empty.
  if (w == nullptr || text == nullptr || Failing(FailPoint::kSetWindowText)) return false;
  w->text = text;
  return true;
}

size_t MemoryWindowBackEnd::WindowText(WindowHandle window, char* text, size_t capacity) {
  const Window* w = Find(window);
  return CopyText(w == nullptr ? std::string() : w->text, text, capacity);
}

// ---------------------------------------------------------------------------
// Geometry

bool MemoryWindowBackEnd::ClientRect(WindowHandle window, Rect* rect) {
  const Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return false;
  // The client area is the outer size less the frame, never below 0. With insets of 3 left, right
  // and bottom and 22 at the top, a 200 x 100 window has a client area of 194 x 75.
  const Rect in = Insets(w->style);
  *rect = Rect{0, 0, std::max(0, w->place.right - w->place.left - in.left - in.right),
               std::max(0, w->place.bottom - w->place.top - in.top - in.bottom)};
  return true;
}

bool MemoryWindowBackEnd::OuterRect(WindowHandle window, Rect* rect) {
  const Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return false;
  Point origin{w->place.left, w->place.top};
  // A dialog's place is in screen coordinates, a control's is relative to its parent's client
  // area. This call and ClientToScreen call each other, and the recursion ends at the dialog. With
  // the dialog at (100, 50) and insets of 3 and 22, its client origin is (103, 72), so a control
  // placed at (10, 20) starts at (113, 92).
  if (w->kind != WindowKind::kDialog && !ClientToScreen(w->parent, &origin)) return false;
  *rect = Rect{origin.x, origin.y, origin.x + (w->place.right - w->place.left),
               origin.y + (w->place.bottom - w->place.top)};
  return true;
}

bool MemoryWindowBackEnd::ClientToScreen(WindowHandle window, Point* point) {
  const Window* w = Find(window);
  if (w == nullptr || point == nullptr) return false;
  Rect outer{};
  if (!OuterRect(window, &outer)) return false;
  const Rect in = Insets(w->style);
  point->x += outer.left + in.left;
  point->y += outer.top + in.top;
  return true;
}

bool MemoryWindowBackEnd::ScreenToClient(WindowHandle window, Point* point) {
  return window_shared::ScreenToClientOf(*this, window, point);
}

bool MemoryWindowBackEnd::MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width,
                                    int32_t height, bool repaint) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  // The client area is measured before and after the change because kMsgSize is sent only when it
  // differs. A pure move sends none.
  Rect before{};
  ClientRect(window, &before);
  w->place = Rect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  Rect after{};
  ClientRect(window, &after);
  if (repaint) InvalidateRect(window, nullptr, true);
  if (!(before == after) && w->procedure != nullptr) {
    // The client rectangle starts at (0, 0), so its right and bottom are the width and height. The
    // new place is already stored, so the procedure can lay out its controls from ClientRect.
    w->procedure(window, kMsgSize, kSizeRestored, PackPoint(after.right, after.bottom));
  }
  return true;
}

bool MemoryWindowBackEnd::AdjustOuterRect(Rect* rect, uint32_t style, bool, uint32_t) {
  if (rect == nullptr) return false;
  const Rect in = Insets(style);
  // The reverse of ClientRect: with insets of 3 and 22 at the top, a wanted client area of (0, 0,
  // 194, 75) becomes (-3, -22, 197, 78), which is 200 x 100.
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return true;
}

// ---------------------------------------------------------------------------
// State

bool MemoryWindowBackEnd::ShowWindow(WindowHandle window, bool visible) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  const bool was = w->visible;
  w->visible = visible;
  if (visible && !was) InvalidateRect(window, nullptr, true);
  if (visible && w->kind == WindowKind::kDialog) {
    if (w->procedure != nullptr && !was) {
      w->procedure(window, kMsgActivate, kActivateActive, 0);
      // The activation handler may have destroyed the dialog. The old pointer would then dangle,
      // and the focus must not move to a dead window. The result is still true, as the window was
      // shown.
      w = Find(window);
      if (w == nullptr) return true;
    }
    // The focus moves into the dialog unless it is already there.
    focus_ = tree_.FocusOnShow(window, Focus());
  }
  if (!visible && was) WindowTree::Validate(w);
  return true;
}

bool MemoryWindowBackEnd::IsVisible(WindowHandle window) {
  return tree_.IsShown(window);
}

bool MemoryWindowBackEnd::EnableWindow(WindowHandle window, bool enable) {
  Window* w = Find(window);
  return w != nullptr && WindowTree::SetEnabled(w, enable, &focus_);
}

bool MemoryWindowBackEnd::IsEnabled(WindowHandle window) {
  const Window* w = Find(window);
  // Reads the window's own flag only; a control on a disabled dialog can still report enabled.
  return w != nullptr && w->enabled;
}

WindowHandle MemoryWindowBackEnd::Focus() { return focus_; }

bool MemoryWindowBackEnd::SetFocus(WindowHandle window) {
  // kNoWindow is accepted and clears the focus. Nothing is sent to the window that loses or gains
  // it.
  if (window != kNoWindow && Find(window) == nullptr) return false;
  focus_ = window;
  return true;
}

bool MemoryWindowBackEnd::SetBackgroundColour(WindowHandle window, ColourWord colour) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  w->background = colour;
  return true;
}


// ---------------------------------------------------------------------------
// List boxes

int32_t MemoryWindowBackEnd::ListAddString(WindowHandle list, const char* text) {
  Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || text == nullptr) return kListError;
  // The planned failure is tested first, so it is used up even when the list is already full.
  if (Failing(FailPoint::kListAddString) || w->items.size() >= kMaxListItems) return kListNoSpace;
  size_t at = w->items.size();
  if ((w->style & window_style::kListSort) != 0) {
    // upper_bound puts an equal text after those already there: adding "b" to "a", "b", "b", "c"
    // gives index 3. The order is by bytes, so "B" sorts before "a".
    at = static_cast<size_t>(
        std::upper_bound(w->items.begin(), w->items.end(), std::string(text)) - w->items.begin());
  }
  w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at), text);
  // `selected` runs parallel to `items`. Inserting at the same position keeps each mark with its
  // item; without it, marks after the new item would shift by one.
  w->selected.insert(w->selected.begin() + static_cast<std::ptrdiff_t>(at), false);
  return static_cast<int32_t>(at);
}

int32_t MemoryWindowBackEnd::ListCount(WindowHandle list) {
  const Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return kListError;
  return static_cast<int32_t>(w->items.size());
}

int32_t MemoryWindowBackEnd::ListItemText(WindowHandle list, int32_t index, char* text,
                                         size_t capacity) {
  const Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || index < 0 ||
      static_cast<size_t>(index) >= w->items.size()) {
    return kListError;
  }
  CopyText(w->items[static_cast<size_t>(index)], text, capacity);
  // The item's full length, whatever the capacity, so a caller can tell that its buffer was too
  // small.
  return static_cast<int32_t>(w->items[static_cast<size_t>(index)].size());
}

bool MemoryWindowBackEnd::ListSetHorizontalExtent(WindowHandle list, int32_t pixels) {
  Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return false;
  w->horizontal_extent = std::max(pixels, 0);
  return true;
}

int32_t MemoryWindowBackEnd::ListHorizontalExtent(WindowHandle list) {
  const Window* w = Find(list);
  return w == nullptr || w->kind != WindowKind::kList ? 0 : w->horizontal_extent;
}

bool MemoryWindowBackEnd::ListIsSelected(WindowHandle list, int32_t index) {
  const Window* w = Find(list);
  return w != nullptr && w->kind == WindowKind::kList && index >= 0 &&
         static_cast<size_t>(index) < w->selected.size() && w->selected[static_cast<size_t>(index)];
}


// ---------------------------------------------------------------------------
// The current back end


void SetWindowSystem(WindowSystem* system) { g_installed = system; }

WindowSystem& CurrentWindowSystem() {
  // The default is looked up on each call and not stored in g_installed, so a later
  // SetWindowSystem takes effect at once and null brings the default back.
  return g_installed != nullptr ? *g_installed : DefaultMemoryWindowSystem();
}

}  // namespace qlpack
