// Dialog keyboard navigation for every back end (dialog_navigation.h).
// User-interface thread.
#include "platform/dialog_navigation.h"

#include <algorithm>
#include <vector>

#include "platform/window_keys.h"

namespace qlpack {

// Turns away messages from outside an enabled dialog, then settles characters, then acts on
// key-downs. The tree tells which controls can be reached, while the system holds the focus and
// carries out the change. Tab and Return count as consumed even when no tab stop or usable button
// is found.
bool NavigateDialog(WindowSystem& system, const WindowTree& tree, WindowHandle dialog,
                    const WindowMessage& message) {
  const WindowNode* d = tree.Find(dialog);
  if (d == nullptr || d->kind != WindowKind::kDialog || !d->enabled ||
      !tree.IsInside(message.window, dialog)) {
    return false;
  }
  const uintptr_t key = message.first;
  const bool navigation_key = key == kKeyTab || key == kKeyReturn || key == kKeyEscape;
  if (message.number == kMsgChar || message.number == kMsgSystemChar) return navigation_key;
  if (message.number != kMsgKeyDown || !navigation_key) return false;
  if (key == kKeyTab) {
    const std::vector<WindowHandle> stops = tree.TabStops(dialog);
    if (stops.empty()) return true;
    const bool back = window_keys::ShiftHeld(message, system.IsKeyDown(kKeyShift));
    auto it = std::find(stops.begin(), stops.end(), system.Focus());
    // Used when the focus is on none of the stops: the first, or the last going backwards.
    size_t next = back ? stops.size() - 1 : 0;
    if (it != stops.end()) {
      const size_t at = static_cast<size_t>(it - stops.begin());
      // Adding the size before subtracting keeps the unsigned index from wrapping: with 3 stops,
      // back from 0 gives (0 + 2) % 3 = 2.
      next = back ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
    }
    system.SetFocus(stops[next]);
    return true;
  }
  if (key == kKeyEscape) {
    system.Send(dialog, kMsgClose, 0, 0);
    return true;
  }
  const WindowNode* button = tree.Find(tree.ReturnButton(dialog, system.Focus()));
  if (button != nullptr && button->enabled && button->visible) {
    system.Send(dialog, kMsgCommand,
                PackCommand(static_cast<uint32_t>(button->id), kButtonClicked), button->handle);
  }
  return true;
}

}  // namespace qlpack
