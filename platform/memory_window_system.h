// The test driver of the in-memory window-system back end: a
// MemoryWindowBackEnd that also posts input the way a user would (clicks, key
// presses, close requests), sets the keyboard state, makes chosen calls fail,
// records every drawing call and lets tests look inside (pixels, children,
// queue, selected objects, live objects). The terminal front end runs on the
// plain back end and never on this. Threading: as the back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/memory_window_system_back_end.h"

namespace qlpack {

class MemoryWindowSystem final : public MemoryWindowBackEnd {
 public:
  MemoryWindowSystem();

  // --- Set-up and scripting ---------------------------------------------
  // Called by WaitForInput (manual clock) when nothing is pending, before it
  // would advance the clock or give up; it may post input. Null: none.
  void SetIdleHook(std::function<void(MemoryWindowSystem&)> hook);
  // The next `count` calls at `point` fail.
  void FailNext(FailPoint point, int32_t count = 1);
  void SetKeyDown(uint32_t key, bool down);
  void SetKeyToggled(uint32_t key, bool on);

  // --- Input helpers (post into the queue) ---------------------------------
  // A left click (down and up) at the centre of `window`'s client area.
  bool Click(WindowHandle window);
  // A double click at the centre: down, double-click, up.
  bool DoubleClick(WindowHandle window);
  // A click on list item `index` of a list box.
  bool ClickListItem(WindowHandle list, int32_t index);
  // Key-down and key-up of `key` to the window with the focus (the system
  // forms when Alt is held).
  bool PressKey(uint32_t key);
  // A close request to `window`.
  bool RequestClose(WindowHandle window);

  // --- Inspection --------------------------------------------------------
  const std::vector<DrawCall>& draw_calls() const { return draw_calls_; }
  void ClearDrawCalls() { draw_calls_.clear(); }
  // The colour last drawn at a client pixel, kNoPixel if none.
  ColourWord PixelAt(WindowHandle window, int32_t x, int32_t y) const;
  // Children of a window in creation order.
  std::vector<WindowHandle> Children(WindowHandle window) const;
  // The child of `parent` with control id `id`, kNoWindow if none.
  WindowHandle FindControl(WindowHandle parent, int32_t id) const;
  // Every live window, in creation order.
  std::vector<WindowHandle> Windows() const;
  size_t QueuedMessageCount() const;
  // What is selected in a device context.
  GdiHandle SelectedBrush(DcHandle dc) const;
  GdiHandle SelectedPen(DcHandle dc) const;
  GdiHandle SelectedFont(DcHandle dc) const;
  // Drawing objects created and not deleted (stock objects not counted).
  size_t LiveObjectCount() const;
  // Device contexts handed out and not given back.
  size_t LiveDcCount() const;
  // How often WaitForInput was called and how often it found nothing to
  // wait for and gave up (manual clock, no time-out).
  uint64_t wait_count() const { return wait_count_; }
  uint64_t stalled_wait_count() const { return stalled_wait_count_; }
  ColourWord BackgroundColour(WindowHandle window) const;
};

// The process's own in-memory back end, the default CurrentWindowSystem(). It
// carries the driver because the program's tests drive the whole program
// through it; the terminal front end uses only the back end's own calls.
MemoryWindowSystem& DefaultMemoryWindowSystem();

}  // namespace qlpack
