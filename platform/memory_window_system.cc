// The test driver of the in-memory back end (memory_window_system.h): input
// posted as a user would give it, keyboard state, failure injection and
// inspection. The back end itself knows nothing of it beyond the state it
// leaves to it. User-interface thread.
#include "platform/memory_window_system.h"

#include <mutex>

#include "platform/memory_window_system_private.h"

namespace qlpack {

using namespace memory_back_end;  // NOLINT: the back end's own helpers

MemoryWindowSystem::MemoryWindowSystem() { recording_ = true; }

void MemoryWindowSystem::SetIdleHook(std::function<void(MemoryWindowSystem&)> hook) {
  // An empty hook is stored as null, because a lambda wrapped round it would test as set and throw
  // std::bad_function_call when run.
  if (!hook) {
    idle_hook_ = nullptr;
    return;
  }
  idle_hook_ = [this, hook = std::move(hook)] { hook(*this); };
}

// The count replaces what is left from an earlier call for the same point; the two are not added.
void MemoryWindowSystem::FailNext(FailPoint point, int32_t count) { failures_[point] = count; }

void MemoryWindowSystem::SetKeyDown(uint32_t key, bool down) { keys_down_[key] = down; }
void MemoryWindowSystem::SetKeyToggled(uint32_t key, bool on) { keys_toggled_[key] = on; }

// ---------------------------------------------------------------------------
// Input helpers

bool MemoryWindowSystem::Click(WindowHandle window) {
  Rect client{};
  if (!ClientRect(window, &client)) return false;
  // Right and bottom alone give the centre because the client rectangle is taken to start at 0,0:
  // 101 by 40 gives 50,20.
  const uintptr_t at = PackPoint(client.right / 2, client.bottom / 2);
  return Post(window, kMsgLeftDown, 0, at) && Post(window, kMsgLeftUp, 0, at);
}

bool MemoryWindowSystem::DoubleClick(WindowHandle window) {
  Rect client{};
  if (!ClientRect(window, &client)) return false;
  const uintptr_t at = PackPoint(client.right / 2, client.bottom / 2);
  // The second press goes out as the double-click message instead of another left-down; posting
  // stops at the first message that Post turns down.
  return Post(window, kMsgLeftDown, 0, at) && Post(window, kMsgLeftUp, 0, at) &&
         Post(window, kMsgLeftDoubleClick, 0, at) && Post(window, kMsgLeftUp, 0, at);
}

bool MemoryWindowSystem::ClickListItem(WindowHandle list, int32_t index) {
  Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return false;
  // Aims at the middle of the row, counted from the top of the client area with no scroll offset:
  // index 2 gives two and a half line heights.
  const uintptr_t at = PackPoint(2, index * kSystemLineHeight + kSystemLineHeight / 2);
  return Post(list, kMsgLeftDown, 0, at) && Post(list, kMsgLeftUp, 0, at);
}

bool MemoryWindowSystem::PressKey(uint32_t key) {
  // Read once, so that both messages go to the same window even if the focus moves between them.
  const WindowHandle target = focus_;
  if (Find(target) == nullptr) return false;
  // Decided once for the pair, so that a system key-down is matched by a system key-up.
  const bool alt = IsKeyDown(kKeyAlt);
  return Post(target, alt ? kMsgSystemKeyDown : kMsgKeyDown, key, 1) &&
         Post(target, alt ? kMsgSystemKeyUp : kMsgKeyUp, key, 1);
}

bool MemoryWindowSystem::RequestClose(WindowHandle window) {
  return Post(window, kMsgClose, 0, 0);
}

// ---------------------------------------------------------------------------
// Inspection

ColourWord MemoryWindowSystem::PixelAt(WindowHandle window, int32_t x, int32_t y) const {
  const Window* w = Find(window);
  if (w == nullptr || x < 0 || y < 0 || x >= w->canvas_width || y >= w->canvas_height) {
    return kNoPixel;
  }
  // Pixels lie row by row at the canvas width: with a width of 100, x 3 and y 2 read element 203.
  return w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->canvas_width) +
                   static_cast<size_t>(x)];
}

std::vector<WindowHandle> MemoryWindowSystem::Children(WindowHandle window) const {
  return tree_.Controls(window);
}

WindowHandle MemoryWindowSystem::FindControl(WindowHandle parent, int32_t id) const {
  const Window* w = Find(parent);
  if (w == nullptr) return kNoWindow;
  for (WindowHandle child : tree_.Controls(parent)) {
    const Window* c = Find(child);
    // Where several controls share an id, the first in the order of tree_.Controls wins.
    if (c != nullptr && c->id == id) return child;
  }
  return kNoWindow;
}

std::vector<WindowHandle> MemoryWindowSystem::Windows() const {
  return tree_.All();
}

size_t MemoryWindowSystem::QueuedMessageCount() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

GdiHandle MemoryWindowSystem::SelectedBrush(DcHandle dc) const {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoObject : d->brush;
}
GdiHandle MemoryWindowSystem::SelectedPen(DcHandle dc) const {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoObject : d->pen;
}
GdiHandle MemoryWindowSystem::SelectedFont(DcHandle dc) const {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoObject : d->font;
}

size_t MemoryWindowSystem::LiveObjectCount() const {
  size_t n = 0;
  // Stock objects are left out, so a test can compare the count before and after to find objects
  // left undeleted.
  for (const auto& entry : objects_) n += entry.second->stock ? 0 : 1;
  return n;
}

size_t MemoryWindowSystem::LiveDcCount() const { return dcs_.size(); }

ColourWord MemoryWindowSystem::BackgroundColour(WindowHandle window) const {
  const Window* w = Find(window);
  return w == nullptr ? kNoPixel : w->background;
}

MemoryWindowSystem& DefaultMemoryWindowSystem() {
  // Made at the first call and never deleted, so code that runs in static destructors can still
  // use it.
  static MemoryWindowSystem* system = new MemoryWindowSystem();  // lives to process exit
  return *system;
}

}  // namespace qlpack
