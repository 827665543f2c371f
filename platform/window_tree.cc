// The window tree shared by the window-system back ends (see window_tree.h).
// Pure bookkeeping over the nodes; no calls out. User-interface thread.
#include "platform/window_tree.h"

#include <strings.h>

#include <utility>

#include "platform/window_system_shared.h"

namespace qlpack {

// Matches the name without regard to case. On false, for null or an unlisted name, *kind is left
// as it was.
bool ControlKindOfClass(const char* class_name, WindowKind* kind) {
  if (class_name == nullptr) return false;
  if (strcasecmp(class_name, kButtonClass) == 0) {
    *kind = WindowKind::kButton;
  } else if (strcasecmp(class_name, kStaticClass) == 0) {
    *kind = WindowKind::kStatic;
  } else if (strcasecmp(class_name, kListBoxClass) == 0) {
    *kind = WindowKind::kList;
  } else {
    return false;
  }
  return true;
}

const char* ClassNameOfKind(WindowKind kind) {
  switch (kind) {
    case WindowKind::kButton: return kButtonClassName;
    case WindowKind::kStatic: return kStaticClassName;
    case WindowKind::kList: return kListBoxClassName;
    // Leaves the switch, so a dialog shares the final return with a value outside the enum.
    case WindowKind::kDialog: break;
  }
  return kDialogClassName;
}

void WindowTree::Add(std::unique_ptr<WindowNode> node) {
  const WindowHandle handle = node->handle;
  // Takes ownership; a node already stored under this handle is destroyed, and pointers to it with
  // it.
  nodes_[handle] = std::move(node);
}

// Erases this one node only. Its children keep the old parent handle, so walks up from them end at
// a null Find.
void WindowTree::Remove(WindowHandle window) { nodes_.erase(window); }

// The tree still owns the node: the pointer is good until Remove or a replacing Add.
WindowNode* WindowTree::Find(WindowHandle window) const {
  if (window == kNoWindow) return nullptr;
  auto it = nodes_.find(window);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// A copy of the handles, so the caller can remove windows while going through it.
std::vector<WindowHandle> WindowTree::All() const {
  std::vector<WindowHandle> all;
  all.reserve(nodes_.size());
  for (const auto& entry : nodes_) all.push_back(entry.first);
  return all;
}

std::vector<WindowHandle> WindowTree::Controls(WindowHandle window) const {
  std::vector<WindowHandle> controls;
  for (const auto& [handle, node] : nodes_) {
    if (node->parent == window && node->kind != WindowKind::kDialog) controls.push_back(handle);
  }
  return controls;
}

std::vector<WindowHandle> WindowTree::OwnedDialogs(WindowHandle owner) const {
  std::vector<WindowHandle> owned;
  for (const auto& [handle, node] : nodes_) {
    if (node->parent == owner && node->kind == WindowKind::kDialog) owned.push_back(handle);
  }
  return owned;
}

// Owned dialogs come first, each with its own subtree. If dialog 1 has control 3 and owns dialog
// 2, which has control 4, the order is 2, 4, 1, 3. Parent links must not form a cycle, or the
// recursion would not end.
std::vector<WindowHandle> WindowTree::DestructionOrder(WindowHandle window) const {
  std::vector<WindowHandle> order;
  if (Find(window) == nullptr) return order;
  for (WindowHandle owned : OwnedDialogs(window)) {
    const std::vector<WindowHandle> sub = DestructionOrder(owned);
    order.insert(order.end(), sub.begin(), sub.end());
  }
  // The window, then what lies on it, breadth first.
  size_t next = order.size();
  order.push_back(window);
  // Goes by index because the inserts below can reallocate the vector.
  while (next < order.size()) {
    const std::vector<WindowHandle> controls = Controls(order[next]);
    order.insert(order.end(), controls.begin(), controls.end());
    ++next;
  }
  return order;
}

WindowNode* WindowTree::DialogOf(WindowHandle window) const {
  WindowNode* node = Find(window);
  while (node != nullptr && node->kind != WindowKind::kDialog) node = Find(node->parent);
  return node;
}

bool WindowTree::IsInside(WindowHandle window, WindowHandle ancestor) const {
  if (ancestor == kNoWindow) return false;
  for (const WindowNode* node = Find(window); node != nullptr; node = Find(node->parent)) {
    // Tested before the kind, so a dialog counts as inside itself.
    if (node->handle == ancestor) return true;
    // The walk stops at the first dialog: an owned dialog is not inside its owner, and Peek
    // filtered on the owner passes over its messages.
    if (node->kind == WindowKind::kDialog) return false;
  }
  return false;
}

bool WindowTree::IsShown(WindowHandle window) const {
  const WindowNode* node = Find(window);
  if (node == nullptr) return false;
  for (; node != nullptr; node = Find(node->parent)) {
    if (!node->visible) return false;
    // An owned dialog's visibility does not depend on its owner's.
    if (node->kind == WindowKind::kDialog) return true;
  }
  return false;  // a control whose dialog is gone
}

// The same walk as IsShown, over the enabled flags: one disabled window up to and including the
// dialog blocks input.
bool WindowTree::TakesInput(WindowHandle window) const {
  const WindowNode* node = Find(window);
  if (node == nullptr) return false;
  for (; node != nullptr; node = Find(node->parent)) {
    if (!node->enabled) return false;
    if (node->kind == WindowKind::kDialog) return true;
  }
  return false;
}

std::vector<WindowHandle> WindowTree::TabStops(WindowHandle dialog) const {
  std::vector<WindowHandle> stops;
  for (WindowHandle control : Controls(dialog)) {
    const WindowNode* node = Find(control);
    if (node->visible && node->enabled && (node->style & window_style::kTabStop) != 0) {
      stops.push_back(control);
    }
  }
  return stops;
}

// A focused button directly on the dialog wins over the default one.
WindowHandle WindowTree::ReturnButton(WindowHandle dialog, WindowHandle focus) const {
  const WindowNode* focused = Find(focus);
  if (focused != nullptr && focused->kind == WindowKind::kButton && focused->parent == dialog) {
    return focus;
  }
  for (WindowHandle control : Controls(dialog)) {
    const WindowNode* node = Find(control);
    // The button kind is a number held in the masked bits, so it is compared whole, not tested as
    // a flag.
    if (node->kind == WindowKind::kButton &&
        (node->style & window_style::kButtonKindMask) == window_style::kDefaultPushButton) {
      return control;
    }
  }
  return kNoWindow;
}

// Keeps a focus already in the dialog, else takes the first tab stop, or the dialog itself when
// there is none.
WindowHandle WindowTree::FocusOnShow(WindowHandle dialog, WindowHandle focus) const {
  if (IsInside(focus, dialog)) return focus;
  const std::vector<WindowHandle> stops = TabStops(dialog);
  return stops.empty() ? dialog : stops.front();
}

WindowNode* WindowTree::ControlAt(WindowHandle dialog, int32_t x, int32_t y) const {
  WindowNode* found = nullptr;
  for (WindowHandle control : Controls(dialog)) {
    WindowNode* node = Find(control);
    const Rect& r = node->place;
    // Right and bottom are exclusive: left 10, right 20 takes x from 10 to 19. The loop runs on,
    // so the last match wins where controls overlap.
    if (node->visible && x >= r.left && x < r.right && y >= r.top && y < r.bottom) found = node;
  }
  return found;
}

uint32_t WindowTree::ReportedStyle(const WindowNode& node) {
  // The node's two flags hold the current state; the stored style bits may be out of date, so they
  // are cleared and rebuilt.
  uint32_t style = node.style & ~(window_style::kVisible | window_style::kDisabled);
  if (node.visible) style |= window_style::kVisible;
  if (!node.enabled) style |= window_style::kDisabled;
  return style;
}

// Returns whether the node was disabled before, not success. Focus is cleared only if this very
// node holds it.
bool WindowTree::SetEnabled(WindowNode* node, bool enable, WindowHandle* focus) {
  const bool was_disabled = !node->enabled;
  node->enabled = enable;
  if (!enable && *focus == node->handle) *focus = kNoWindow;
  return was_disabled;
}

void WindowTree::Invalidate(WindowNode* node, const Rect& area, bool erase, bool whole) {
  if (node == nullptr || node->kind != WindowKind::kDialog) return;
  // With `whole` set, even an empty area makes a paint due.
  if (window_shared::IsEmptyRect(area) && !whole) return;
  // Pending areas merge into one bounding box: (0,0,10,10) and (20,20,30,30) give (0,0,30,30).
  node->update = node->has_update ? window_shared::Union(node->update, area) : area;
  node->has_update = true;
  // Once asked for, erasing stays due until Validate.
  node->erase = node->erase || erase;
}

void WindowTree::Validate(WindowNode* node) {
  node->has_update = false;
  node->erase = false;
  node->update = Rect{0, 0, 0, 0};
}

// Changes nothing, so the same dialog is reported until Validate clears its update. A hidden
// dialog keeps its update until it is visible.
WindowHandle WindowTree::PaintDue(WindowHandle filter) const {
  for (const auto& [handle, node] : nodes_) {
    if (node->kind == WindowKind::kDialog && node->has_update && node->visible &&
        (filter == kNoWindow || filter == handle)) {
      return handle;
    }
  }
  return kNoWindow;
}

}  // namespace qlpack
