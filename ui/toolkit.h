// Toolkit base: the process-wide toolkit environment with its module table,
// the allocator for toolkit objects, the tick clock, and window operations on
// rectangles and coordinates (client/outer rectangles, conversions, frame
// sizes, moving, client size, centring) plus show/enable/title. It talks to
// the window system only through CurrentWindowSystem(). No dialogs or events
// here (see ui/window_manager.h). Threading: start-up takes a lock; everything
// else runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window_system.h"

namespace qlpack {

// Rect, Point and Extent come from the window-system layer: four i32 left,
// top, right, bottom with right and bottom exclusive.

// The id under which start-up registers the program's own instance.
inline constexpr uint32_t MainModuleId = 25001;
inline constexpr size_t kModuleSlotCount = 256;
inline constexpr size_t kEnvironmentSlotCount = 32;

// One slot of the module table; free when instance and id are both 0.
struct ModuleSlot {
  InstanceHandle instance;
  uint32_t id;
};

// The table mapping numeric module ids to module instances.
struct ModuleTable {
  ModuleSlot slots[kModuleSlotCount];
};

// The process's toolkit state, created by the first StartToolkit and kept to
// the end of the process. Invariants: (1) reference_count counts successful
// StartToolkit calls and is >= 1 once created; (2) modules holds each
// (instance, id) pair at most once.
struct ToolkitEnvironment {
  uint32_t reference_count;
  ModuleTable modules;
};

// Creates the environment on first use (a further call only counts) and
// registers `instance` under MainModuleId when it is not 0. `reserved` is
// unused. False when the environment cannot be created.
bool StartToolkit(InstanceHandle instance, intptr_t reserved);
// The environment, or null before the first successful StartToolkit.
ToolkitEnvironment* CurrentToolkitEnvironment();

// False without an environment, for instance 0, for a pair already present,
// or with all 256 slots in use.
bool RegisterModule(InstanceHandle instance, uint32_t id);
// The instance of the first slot with `id`; 0 when none or no environment.
InstanceHandle ModuleInstance(uint32_t id);

// Sixtieths of a second: the millisecond clock times 60 in unsigned 32-bit
// arithmetic (the product wraps), divided by 1000.
uint32_t Ticks();
constexpr uint32_t TicksFromMilliseconds(uint32_t milliseconds) {
  return static_cast<uint32_t>(milliseconds * 60u) / 1000u;
}

// The allocator for toolkit objects and controls. Blocks are fixed: the
// handle is the pointer.
// Returns null when no memory is left; zero-fills when asked.
void* ToolkitAlloc(size_t size, bool zero_fill);
// Null is ignored.
void ToolkitFree(void* pointer);
// Null in gives null. On failure the old block stays valid and null is
// returned. With zero_fill the bytes past the old size are zeroed.
void* ToolkitRealloc(void* pointer, size_t new_size, bool zero_fill);
// The block's size in bytes; 0 for null.
size_t ToolkitSize(const void* pointer);

// --- Window operations -------------------------------------------------------
// Each returns false (or does nothing) for a null window or rectangle argument
// unless stated.

// outer = false: the client rectangle (left = top = 0). outer = true: the outer
// rectangle in the window's own client coordinates (left and top negative by
// the frame). A null window gives ScreenRect (true). On failure the rectangle
// is all zeros.
bool WindowRect(WindowHandle window, bool outer, Rect* rect);
// (0, 0, screen width, screen height).
void ScreenRect(Rect* rect);
bool ClientToScreen(WindowHandle window, Point* point);
bool ScreenToClient(WindowHandle window, Point* point);
bool ClientToScreenRect(WindowHandle window, Rect* rect);
bool ScreenToClientRect(WindowHandle window, Rect* rect);
// Distances between the outer and the client rectangle.
bool FrameSizes(WindowHandle window, int32_t* left, int32_t* top, int32_t* right,
                int32_t* bottom);
// Moves the outer top-left corner to `point` (parent coordinates; screen for
// top-level windows), keeping the size.
bool MoveTopLeft(WindowHandle window, Point point);
// Moves the outer rectangle to `rect`, with repaint.
bool MoveToRect(WindowHandle window, const Rect& rect);
// Makes the client area width x height, keeping the outer top-left corner.
bool SetClientSize(WindowHandle window, int32_t width, int32_t height);
// Centres the window's outer rectangle on the reference's (the screen's when
// reference is null), keeping its size.
bool CenterWindow(WindowHandle window, WindowHandle reference);
bool Show(WindowHandle window);
bool Update(WindowHandle window);
// The whole client area (rect null) or `rect`, with erase.
bool Invalidate(WindowHandle window, const Rect* rect = nullptr);
bool Enable(WindowHandle window);
bool Disable(WindowHandle window);
bool IsEnabled(WindowHandle window);
// False for a null window or text, or when the window system refuses.
bool SetTitle(WindowHandle window, const char* text);
InstanceHandle InstanceOf(WindowHandle window);
// Paints the dialog's background in the colour from now on; true when the
// window exists.
bool SetBackgroundColour(WindowHandle window, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace qlpack
