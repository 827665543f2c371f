// Small helpers that both window-system back ends share: rectangle
// arithmetic, the bounded text copy behind every "text into a caller's
// buffer" call, and ScreenToClient as the inverse of a back end's own
// ClientToScreen. Header-only functions; no state of their own, any thread
// (ScreenToClientOf runs on the back end's thread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/window_system.h"

namespace qlpack::window_shared {

// Copies `source` into `dest` (capacity bytes, NUL included), cutting it to
// fit. Returns the characters copied; 0 and nothing written when `dest` is
// null or `capacity` is 0.
inline size_t CopyText(const std::string& source, char* dest, size_t capacity) {
  if (dest == nullptr || capacity == 0) return 0;
  const size_t n = std::min(source.size(), capacity - 1);
  std::memcpy(dest, source.data(), n);
  dest[n] = '\0';
  return n;
}

inline bool IsEmptyRect(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// The overlap of `a` and `b`; an empty rectangle (never inverted) when they
// do not overlap.
inline Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// The smallest rectangle holding both; an empty one adds nothing.
inline Rect Union(const Rect& a, const Rect& b) {
  if (IsEmptyRect(a)) return b;
  if (IsEmptyRect(b)) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// ScreenToClient for any back end: the client origin's screen position by
// the back end's own ClientToScreen (whatever frame it gives the window),
// taken off the point. False, *point untouched, for a null point or when
// ClientToScreen fails (an unknown window).
inline bool ScreenToClientOf(WindowSystem& system, WindowHandle window, Point* point) {
  Point origin{0, 0};
  if (point == nullptr || !system.ClientToScreen(window, &origin)) return false;
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}

}  // namespace qlpack::window_shared
