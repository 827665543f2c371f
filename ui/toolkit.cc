// Toolkit start-up, the allocator, the tick clock and the window operations.
#include "ui/toolkit.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace qlpack {

namespace {

// The environment table: 32 (key, environment) slots under one creation lock.
// This system only ever uses the key 1.
constexpr uintptr_t kEnvironmentKey = 1;

struct EnvironmentSlot {
  uintptr_t key;
  ToolkitEnvironment* environment;
};

// Guards the table while an environment is looked up or created. It is not recursive, so code
// holding it must not call CurrentToolkitEnvironment or RegisterModule, which lock it again.
std::mutex g_creation_lock;
EnvironmentSlot g_environments[kEnvironmentSlotCount] = {};

// Takes no lock itself: both callers, StartToolkit and CurrentToolkitEnvironment, hold
// g_creation_lock around the call.
ToolkitEnvironment* FindEnvironment() {
  for (const EnvironmentSlot& slot : g_environments) {
    if (slot.key == kEnvironmentKey && slot.environment != nullptr) return slot.environment;
  }
  return nullptr;
}

// Every block carries its size in a header of this many bytes, which keeps
// the payload aligned for any fundamental type.
constexpr size_t kBlockHeader = alignof(std::max_align_t) > sizeof(size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(size_t);

// Steps back from a payload to the start of its block, the address that std::free and std::realloc
// need. The pointer must come from ToolkitAlloc or ToolkitRealloc and must not be null; with a
// 16-byte header, payload 0x1010 gives block 0x1000.
unsigned char* HeaderOf(const void* pointer) {
  return static_cast<unsigned char*>(const_cast<void*>(pointer)) - kBlockHeader;
}

}  // namespace

bool StartToolkit(InstanceHandle instance, intptr_t /*reserved*/) {
  uint32_t count = 0;
  {
    // Lookup and creation happen under one lock, so two threads starting at once cannot both
    // create an environment. The inner block ends the lock before RegisterModule runs, because
    // that call takes the same mutex and would deadlock.
    std::lock_guard<std::mutex> lock(g_creation_lock);
    ToolkitEnvironment* environment = FindEnvironment();
    if (environment != nullptr) {
      count = ++environment->reference_count;
    } else {
      EnvironmentSlot* free_slot = nullptr;
      for (EnvironmentSlot& slot : g_environments) {
        if (slot.environment == nullptr) {
          free_slot = &slot;
          break;
        }
      }
      if (free_slot == nullptr) return false;
      // The zero fill matters: it leaves instance and id at 0 throughout the module table, which
      // is how a free module slot is recognised.
      environment =
          static_cast<ToolkitEnvironment*>(ToolkitAlloc(sizeof(ToolkitEnvironment), true));
      if (environment == nullptr) return false;
      free_slot->key = kEnvironmentKey;
      free_slot->environment = environment;
      environment->reference_count = 1;
      count = 1;
    }
  }
  // A repeated start returns here, so the instance passed to a later call is not registered.
  if (count > 1) return true;
  if (instance != 0) RegisterModule(instance, MainModuleId);  // failure does not fail start-up
  return true;
}

ToolkitEnvironment* CurrentToolkitEnvironment() {
  std::lock_guard<std::mutex> lock(g_creation_lock);
  return FindEnvironment();
}

// One pass both looks for the pair and remembers the first free slot. The slot is filled after the
// whole table has been searched, so a duplicate lying behind a free slot is still found.
bool RegisterModule(InstanceHandle instance, uint32_t id) {
  ToolkitEnvironment* environment = CurrentToolkitEnvironment();
  if (environment == nullptr || instance == 0) return false;
  ModuleSlot* free_slot = nullptr;
  for (ModuleSlot& slot : environment->modules.slots) {
    if (slot.instance == instance && slot.id == id) return false;
    if (free_slot == nullptr && slot.instance == 0 && slot.id == 0) free_slot = &slot;
  }
  if (free_slot == nullptr) return false;
  free_slot->instance = instance;
  free_slot->id = id;
  return true;
}

InstanceHandle ModuleInstance(uint32_t id) {
  const ToolkitEnvironment* environment = CurrentToolkitEnvironment();
  if (environment == nullptr) return 0;
  for (const ModuleSlot& slot : environment->modules.slots) {
    // The second test keeps a lookup of id 0 from matching a free slot, whose id is 0 as well.
    if (slot.id == id && !(slot.instance == 0 && slot.id == 0)) return slot.instance;
  }
  return 0;
}

// One second gives 60 ticks. Because the product wraps, the reading climbs to 4294967 at about
// 19.9 hours of clock time and then starts again at 0, so a later reading can be smaller than an
// earlier one.
uint32_t Ticks() { return TicksFromMilliseconds(CurrentWindowSystem().Milliseconds()); }

// ---------------------------------------------------------------------------
// Allocator

void* ToolkitAlloc(size_t size, bool zero_fill) {
  // Without this test, adding the header to a huge size would wrap to a small number and return a
  // block far shorter than requested.
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  void* block = zero_fill ? std::calloc(1, size + kBlockHeader) : std::malloc(size + kBlockHeader);
  if (block == nullptr) return nullptr;
  // The requested size is stored without the header, which is what ToolkitSize reports. A request
  // for 0 bytes still gets a block holding just the header, so its result is not null on success.
  std::memcpy(block, &size, sizeof(size));
  return static_cast<unsigned char*>(block) + kBlockHeader;
}

void ToolkitFree(void* pointer) {
  if (pointer == nullptr) return;
  std::free(HeaderOf(pointer));
}

void* ToolkitRealloc(void* pointer, size_t new_size, bool zero_fill) {
  // Differs from std::realloc, which would allocate here. A new size of 0 is not a free either:
  // the block shrinks to its header and remains the caller's to release.
  if (pointer == nullptr) return nullptr;
  if (new_size > SIZE_MAX - kBlockHeader) return nullptr;
  // Read before the reallocation, since the old header may no longer exist afterwards.
  const size_t old_size = ToolkitSize(pointer);
  void* block = std::realloc(HeaderOf(pointer), new_size + kBlockHeader);
  if (block == nullptr) return nullptr;  // the old block stays valid
  std::memcpy(block, &new_size, sizeof(new_size));
  unsigned char* payload = static_cast<unsigned char*>(block) + kBlockHeader;
  // Growing from 10 to 25 bytes clears the 15 bytes at offsets 10 to 24; shrinking clears nothing.
  if (zero_fill && new_size > old_size) std::memset(payload + old_size, 0, new_size - old_size);
  return payload;
}

size_t ToolkitSize(const void* pointer) {
  if (pointer == nullptr) return 0;
  size_t size = 0;
  std::memcpy(&size, HeaderOf(pointer), sizeof(size));
  return size;
}

// ---------------------------------------------------------------------------
// Window operations

bool WindowRect(WindowHandle window, bool outer, Rect* rect) {
  if (rect == nullptr) return false;
  // A null window succeeds with the screen's size, so callers that need a real window test for
  // kNoWindow themselves first.
  if (window == kNoWindow) {
    ScreenRect(rect);
    return true;
  }
  WindowSystem& ws = CurrentWindowSystem();
  bool ok;
  if (!outer) {
    ok = ws.ClientRect(window, rect);
  } else {
    // With the outer corner at screen (100, 100) and the client origin at (108, 131), the result
    // starts at (-8, -31). If the conversion fails, the screen coordinates already stored are
    // cleared below.
    ok = ws.OuterRect(window, rect) && ScreenToClientRect(window, rect);
  }
  if (!ok) *rect = Rect{0, 0, 0, 0};
  return ok;
}

void ScreenRect(Rect* rect) {
  if (rect == nullptr) return;
  const Extent screen = CurrentWindowSystem().ScreenSize();
  *rect = Rect{0, 0, screen.width, screen.height};
}

bool ClientToScreen(WindowHandle window, Point* point) {
  if (window == kNoWindow || point == nullptr) return false;
  return CurrentWindowSystem().ClientToScreen(window, point);
}

bool ScreenToClient(WindowHandle window, Point* point) {
  if (window == kNoWindow || point == nullptr) return false;
  return CurrentWindowSystem().ScreenToClient(window, point);
}

bool ClientToScreenRect(WindowHandle window, Rect* rect) {
  if (window == kNoWindow || rect == nullptr) return false;
  Point a{rect->left, rect->top};
  Point b{rect->right, rect->bottom};
  // The rectangle is written after both corners have converted, so a failure leaves the caller's
  // values as they were.
  if (!ClientToScreen(window, &a) || !ClientToScreen(window, &b)) return false;
  *rect = Rect{a.x, a.y, b.x, b.y};
  return true;
}

bool ScreenToClientRect(WindowHandle window, Rect* rect) {
  if (window == kNoWindow || rect == nullptr) return false;
  Point a{rect->left, rect->top};
  Point b{rect->right, rect->bottom};
  if (!ScreenToClient(window, &a) || !ScreenToClient(window, &b)) return false;
  *rect = Rect{a.x, a.y, b.x, b.y};
  return true;
}

bool FrameSizes(WindowHandle window, int32_t* left, int32_t* top, int32_t* right,
                int32_t* bottom) {
  if (window == kNoWindow || left == nullptr || top == nullptr || right == nullptr ||
      bottom == nullptr) {
    return false;
  }
  Rect outer{};
  Rect client{};
  // Both rectangles are brought into screen coordinates before they are subtracted. An outer left
  // of 100 and a client left of 108 give a left frame of 8. The outputs stay untouched on failure.
  if (!WindowRect(window, true, &outer) || !ClientToScreenRect(window, &outer)) return false;
  if (!WindowRect(window, false, &client) || !ClientToScreenRect(window, &client)) return false;
  *left = client.left - outer.left;
  *top = client.top - outer.top;
  *right = outer.right - client.right;
  *bottom = outer.bottom - client.bottom;
  return true;
}

bool MoveTopLeft(WindowHandle window, Point point) {
  if (window == kNoWindow) return false;
  Rect outer{};
  if (!WindowRect(window, true, &outer)) return false;
  // Width and height are differences, so it does not matter that the outer rectangle is in client
  // coordinates: -8 to 408 is 416 wide.
  const Rect moved{point.x, point.y, point.x + (outer.right - outer.left),
                   point.y + (outer.bottom - outer.top)};
  return MoveToRect(window, moved);
}

bool MoveToRect(WindowHandle window, const Rect& rect) {
  if (window == kNoWindow) return false;
  return CurrentWindowSystem().MoveWindow(window, rect.left, rect.top, rect.right - rect.left,
                                          rect.bottom - rect.top, true);
}

bool SetClientSize(WindowHandle window, int32_t width, int32_t height) {
  if (window == kNoWindow) return false;
  WindowSystem& ws = CurrentWindowSystem();
  Rect outer{};
  if (!WindowRect(window, true, &outer) || !ClientToScreenRect(window, &outer)) return false;
  // An empty client rectangle grows to the bare frame. If it becomes (-8, -31, 8, 8), the frame
  // adds 16 to the width and 39 to the height, so a 400 wide client area needs an outer width of
  // 416.
  Rect adjust{0, 0, 0, 0};
  if (!ws.AdjustOuterRect(&adjust, ws.Style(window), ws.HasMenu(window),
                          ws.ExtendedStyle(window))) {
    return false;
  }
  const int32_t right = outer.left + (adjust.right - adjust.left) + width;
  const int32_t bottom = outer.top + (adjust.bottom - adjust.top) + height;
  return MoveToRect(window, Rect{outer.left, outer.top, right, bottom});
}

bool CenterWindow(WindowHandle window, WindowHandle reference) {
  if (window == kNoWindow) return false;
  Rect w{};
  if (!WindowRect(window, true, &w) || !ClientToScreenRect(window, &w)) return false;
  Rect r{};
  if (reference != kNoWindow) {
    if (!WindowRect(reference, true, &r) || !ClientToScreenRect(reference, &r)) return false;
  } else {
    ScreenRect(&r);
  }
  const int32_t width = w.right - w.left;
  const int32_t height = w.bottom - w.top;
  // On a 1920 wide screen a 401 wide window gets left = 960 - 200 + 0 = 760. Adding r.left carries
  // the result to where the reference lies. A window larger than its reference extends beyond it,
  // as nothing is clamped.
  const int32_t left = (r.right - r.left) / 2 - width / 2 + r.left;
  const int32_t top = (r.bottom - r.top) / 2 - height / 2 + r.top;
  return MoveToRect(window, Rect{left, top, left + width, top + height});
}

bool Show(WindowHandle window) {
  return window != kNoWindow && CurrentWindowSystem().ShowWindow(window, true);
}

bool Update(WindowHandle window) {
  return window != kNoWindow && CurrentWindowSystem().UpdateWindow(window);
}

bool Invalidate(WindowHandle window, const Rect* rect) {
  return window != kNoWindow && CurrentWindowSystem().InvalidateRect(window, rect, true);
}

bool Enable(WindowHandle window) {
  // The result tells whether the window exists, not whether its enabled state changed.
  if (window == kNoWindow || !CurrentWindowSystem().IsWindow(window)) return false;
  CurrentWindowSystem().EnableWindow(window, true);
  return true;
}

bool Disable(WindowHandle window) {
  if (window == kNoWindow || !CurrentWindowSystem().IsWindow(window)) return false;
  CurrentWindowSystem().EnableWindow(window, false);
  return true;
}

bool IsEnabled(WindowHandle window) {
  return window != kNoWindow && CurrentWindowSystem().IsEnabled(window);
}

bool SetTitle(WindowHandle window, const char* text) {
  if (window == kNoWindow || text == nullptr) return false;
  return CurrentWindowSystem().SetWindowText(window, text);
}

InstanceHandle InstanceOf(WindowHandle window) {
  return window == kNoWindow ? 0 : CurrentWindowSystem().InstanceOf(window);
}

bool SetBackgroundColour(WindowHandle window, uint8_t red, uint8_t green, uint8_t blue) {
  if (window == kNoWindow) return false;
  return CurrentWindowSystem().SetBackgroundColour(window, MakeColourWord(red, green, blue));
}

}  // namespace qlpack
