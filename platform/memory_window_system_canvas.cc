// The in-memory back end's painting and drawing: update regions handed out
// by BeginPaint, device contexts and drawing objects under the fixed metrics,
// and the rasteriser that paints erases, fills and lines into each window's
// canvas (text is measured and laid out by the shared rule, not rasterised).
// Drawing calls are recorded only for the test driver. User-interface thread.
#include "platform/memory_window_system_private.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/text_layout.h"

namespace qlpack {

using namespace memory_back_end;  // NOLINT: the back end's own helpers

// ---------------------------------------------------------------------------
// Painting

void MemoryWindowBackEnd::PaintCanvas(Window* w, const Rect& area, ColourWord colour) {
  Rect client{};
  ClientRect(w->handle, &client);
  // The canvas is sized on demand: each call compares it with the current client size, so a
  // resized window gets a new canvas at its next drawing call. Using right and bottom as width and
  // height relies on the client rectangle starting at (0, 0).
  if (w->canvas_width != client.right || w->canvas_height != client.bottom) {
    w->canvas_width = client.right;
    w->canvas_height = client.bottom;
    // A new width changes where each row starts, so old pixels cannot be kept; every pixel goes
    // back to kNoPixel until something paints it.
    w->pixels.assign(static_cast<size_t>(client.right) * static_cast<size_t>(client.bottom),
                     kNoPixel);
  }
  // Clipping to the client keeps the index below inside the buffer. With a canvas 10 wide, the
  // pixel at x = 3, y = 2 is element 2 * 10 + 3 = 23.
  const Rect inside = Intersect(area, client);
  for (int32_t y = inside.top; y < inside.bottom; ++y) {
    for (int32_t x = inside.left; x < inside.right; ++x) {
      w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->canvas_width) +
                static_cast<size_t>(x)] = colour;
    }
  }
}

bool MemoryWindowBackEnd::InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  // Controls draw themselves from their state; only dialogs are painted.
  if (w->kind != WindowKind::kDialog) return true;
  Rect client{};
  ClientRect(window, &client);
  // A null rectangle stands for the whole client area, and the tree is told so by its last
  // argument. Any other rectangle is clipped, so the part outside the client is dropped.
  const Rect area = Intersect(rect != nullptr ? *rect : client, client);
  WindowTree::Invalidate(w, area, erase, rect == nullptr);
  return true;
}

bool MemoryWindowBackEnd::UpdateWindow(WindowHandle window) {
  if (Find(window) == nullptr) return false;
  // Sent directly, so the window paints before this returns and ahead of messages still queued.
  // With nothing to paint no message is sent, and the result is still true.
  if (HasUpdateRegion(window)) Send(window, kMsgPaint, 0, 0);
  return true;
}

bool MemoryWindowBackEnd::HasUpdateRegion(WindowHandle window) {
  const Window* w = Find(window);
  // A hidden window keeps its pending update but reports none until it is shown.
  return w != nullptr && w->has_update && tree_.IsShown(window);
}

DcHandle MemoryWindowBackEnd::BeginPaint(WindowHandle window, Rect* paint_rect) {
  Window* w = Find(window);
  if (w == nullptr) {
    if (paint_rect != nullptr) *paint_rect = Rect{0, 0, 0, 0};
    return kNoDc;
  }
  // The area and the erase flag are read before Validate, which ends the pending update. With no
  // update pending the caller still gets a device context, with an empty area.
  const Rect area = w->has_update ? w->update : Rect{0, 0, 0, 0};
  const bool erase = w->has_update && w->erase;
  WindowTree::Validate(w);
  if (paint_rect != nullptr) *paint_rect = area;
  auto dc = std::make_unique<Dc>();
  const DcHandle handle = next_dc_++;
  dc->handle = handle;
  dc->window = window;
  // Marks the context as one for EndPaint to close; ReleaseDc refuses it.
  dc->paint = true;
  dc->brush = stock_[0];
  dc->pen = stock_[kStockBlackPen];
  dc->font = stock_[kStockSystemFont];
  dc->clip = area;
  // The map owns the record from here on and dc is empty, so only the handle may be used below.
  dcs_[handle] = std::move(dc);
  // The background is painted here, before the caller gets the handle, so that its own drawing
  // lands on top. An empty area is neither recorded nor painted.
  if (erase && !IsEmptyRect(area)) {
    DrawCall call{};
    call.kind = DrawCall::Kind::kErase;
    call.window = window;
    call.rect = area;
    call.colour = w->background;
    // recording_ governs only the list of calls; the pixels are painted either way.
    if (recording_) draw_calls_.push_back(call);
    PaintCanvas(w, area, w->background);
  }
  return handle;
}

bool MemoryWindowBackEnd::EndPaint(WindowHandle window, DcHandle dc) {
  Dc* d = FindDc(dc);
  // Only a context from BeginPaint for this same window is accepted. The update region needs no
  // work here, since BeginPaint has already validated it.
  if (d == nullptr || !d->paint || d->window != window) return false;
  dcs_.erase(dc);
  return true;
}

// ---------------------------------------------------------------------------
// Device contexts

DcHandle MemoryWindowBackEnd::GetDc(WindowHandle window) {
  // kNoWindow is a valid request and means the whole screen; any other handle must name a live
  // window.
  if (window != kNoWindow && Find(window) == nullptr) return kNoDc;
  if (Failing(FailPoint::kGetDc)) return kNoDc;
  auto dc = std::make_unique<Dc>();
  const DcHandle handle = next_dc_++;
  dc->handle = handle;
  dc->window = window;
  dc->brush = stock_[0];
  dc->pen = stock_[kStockBlackPen];
  dc->font = stock_[kStockSystemFont];
  if (window != kNoWindow) {
    ClientRect(window, &dc->clip);
  } else {
    dc->clip = Rect{0, 0, screen_.width, screen_.height};
  }
  dcs_[handle] = std::move(dc);
  return handle;
}

bool MemoryWindowBackEnd::ReleaseDc(WindowHandle window, DcHandle dc) {
  Dc* d = FindDc(dc);
  // The counterpart of EndPaint: a paint context, or one belonging to another window, is refused
  // and stays open.
  if (d == nullptr || d->paint || d->window != window) return false;
  dcs_.erase(dc);
  return true;
}

WindowHandle MemoryWindowBackEnd::WindowOfDc(DcHandle dc) {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoWindow : d->window;
}

int32_t MemoryWindowBackEnd::DotsPerInchY(DcHandle dc) {
  // An unknown context gives 0, so a caller that divides by the result must check it first.
  return FindDc(dc) == nullptr ? 0 : kDotsPerInch;
}

bool MemoryWindowBackEnd::SetTransparentText(DcHandle dc) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->transparent = true;
  return true;
}

ColourWord MemoryWindowBackEnd::SetTextColour(DcHandle dc, ColourWord colour) {
  Dc* d = FindDc(dc);
  // kNoPixel marks failure here; otherwise the previous colour is returned, so that the caller can
  // put it back.
  if (d == nullptr) return kNoPixel;
  const ColourWord before = d->text_colour;
  d->text_colour = colour;
  return before;
}

GdiHandle MemoryWindowBackEnd::CreateSolidBrush(ColourWord colour) {
  if (Failing(FailPoint::kCreateBrush)) return kNoObject;
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::kBrush;
  object->colour = colour;
  // Brushes, pens and fonts draw their handles from one counter and live in one map, so a handle
  // alone is enough to find an object and its kind.
  const GdiHandle handle = next_object_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiHandle MemoryWindowBackEnd::CreatePen(int32_t width, ColourWord colour) {
  if (Failing(FailPoint::kCreatePen)) return kNoObject;
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::kPen;
  object->colour = colour;
  // The width is kept as given; LineTo raises anything below 1 to 1.
  object->width = width;
  const GdiHandle handle = next_object_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiHandle MemoryWindowBackEnd::CreateFont(const FontRequest& request) {
  if (Failing(FailPoint::kCreateFont)) return kNoObject;
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::kFont;
  object->font = request;
  // Forces a terminator, because DrawText later reads the face as a C string. A name that fills
  // the array loses its last character.
  object->font.face[kFontFaceCapacity - 1] = '\0';
  const GdiHandle handle = next_object_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiHandle MemoryWindowBackEnd::GetStockObject(StockObject which) {
  // The switch lets only the listed values index stock_; any other value yields kNoObject.
  switch (which) {
    case kStockBlackBrush:
    case kStockBlackPen:
    case kStockSystemFont:
      return stock_[which];
  }
  return kNoObject;
}

GdiHandle MemoryWindowBackEnd::SelectObject(DcHandle dc, GdiHandle object) {
  Dc* d = FindDc(dc);
  const Object* o = FindObject(object);
  if (d == nullptr || o == nullptr) return kNoObject;
  // The object's kind picks the slot: brush unless it is a pen or a font. The old handle is
  // returned so that the caller can select it again, which it must do before DeleteObject will
  // accept the new one.
  GdiHandle* slot = &d->brush;
  if (o->kind == Object::Kind::kPen) slot = &d->pen;
  if (o->kind == Object::Kind::kFont) slot = &d->font;
  const GdiHandle before = *slot;
  *slot = object;
  return before;
}

bool MemoryWindowBackEnd::DeleteObject(GdiHandle object) {
  const Object* o = FindObject(object);
  if (o == nullptr) return false;
  // Stock objects are shared by every new context, so deleting one reports success but leaves it
  // in place.
  if (o->stock) return true;
  // An object still selected into a live context is not deleted.
  for (const auto& entry : dcs_) {
    // On refusal the object stays intact; the caller can select another in its place or close the
    // context, and then delete it.
    const Dc& d = *entry.second;
    if (d.brush == object || d.pen == object || d.font == object) return false;
  }
  objects_.erase(object);
  return true;
}

GdiHandle MemoryWindowBackEnd::ControlFont(WindowHandle) { return kNoObject; }

namespace {

// Line height and character width of a font object under the fixed metrics.
void FontMetrics(const FontRequest& font, bool system, int32_t* line_height,
                 int32_t* char_width) {
  if (system) {
    *line_height = MemoryWindowBackEnd::kSystemLineHeight;
    *char_width = MemoryWindowBackEnd::kSystemCharWidth;
    return;
  }
  int32_t h = font.height < 0 ? -font.height : font.height;
  if (h == 0) h = MemoryWindowBackEnd::kSystemLineHeight;
  *line_height = h;
  *char_width = font.width > 0 ? font.width : std::max(1, (h + 1) / 2);
}

}  // namespace

bool MemoryWindowBackEnd::FillRect(DcHandle dc, const Rect& rect, GdiHandle brush) {
  Dc* d = FindDc(dc);
  const Object* b = FindObject(brush);
  if (d == nullptr || b == nullptr || b->kind != Object::Kind::kBrush) return false;
  DrawCall call{};
  call.kind = DrawCall::Kind::kFill;
  call.window = d->window;
  // The call is recorded with the rectangle as passed; clipping to the client happens only in
  // PaintCanvas.
  call.rect = rect;
  call.colour = b->colour;
  if (recording_) draw_calls_.push_back(call);
  Window* w = Find(d->window);
  // A screen context has no window and so no canvas; its fill is recorded but paints nothing.
  if (w != nullptr) {
    PaintCanvas(w, rect, b->colour);
  }
  return true;
}

bool MemoryWindowBackEnd::MoveTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->position = Point{x, y};
  return true;
}

bool MemoryWindowBackEnd::LineTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  const Object* pen = FindObject(d->pen);
  const ColourWord colour = pen != nullptr ? pen->colour : kBlack;
  const int32_t width = pen != nullptr ? std::max(1, pen->width) : 1;
  DrawCall call{};
  call.kind = DrawCall::Kind::kLine;
  call.window = d->window;
  // The rectangle holds the start and end points, not a normalised area, so left may exceed right
  // and top may exceed bottom.
  call.rect = Rect{d->position.x, d->position.y, x, y};
  call.colour = colour;
  call.pen_width = width;
  if (recording_) draw_calls_.push_back(call);
  Window* w = Find(d->window);
  if (w != nullptr) {
    // The empty rectangle paints nothing; the call is made for its side effect of bringing the
    // canvas to the current client size, which plot relies on.
    PaintCanvas(w, Rect{0, 0, 0, 0}, kNoPixel);
    auto plot = [&](int32_t px, int32_t py) {
      // Each step stamps a square of width by width pixels. Width 3 covers offsets -1 to 1; width
      // 2 covers 0 to 1, the extra pixel falling to the right and below.
      for (int32_t oy = -(width - 1) / 2; oy <= width / 2; ++oy) {
        for (int32_t ox = -(width - 1) / 2; ox <= width / 2; ++ox) {
          const int32_t qx = px + ox;
          const int32_t qy = py + oy;
          // Checked for each pixel, since the line may start, end or run outside the client, and a
          // thick pen can reach over its edge.
          if (qx >= 0 && qy >= 0 && qx < w->canvas_width && qy < w->canvas_height) {
            w->pixels[static_cast<size_t>(qy) * static_cast<size_t>(w->canvas_width) +
                      static_cast<size_t>(qx)] = colour;
          }
        }
      }
    };
    // Bresenham from the current position up to, not including, (x, y).
    int32_t x0 = d->position.x;
    int32_t y0 = d->position.y;
    const int32_t dx = std::abs(x - x0);
    const int32_t dy = -std::abs(y - y0);
    const int32_t sx = x0 < x ? 1 : -1;
    const int32_t sy = y0 < y ? 1 : -1;
    // dy is held negative, so err weighs both axes at once. From (0, 0) to (3, 1), dx = 3, dy = -1
    // and err starts at 2; the loop plots (0, 0), (1, 0) and (2, 1), then stops at (3, 1). A line
    // of zero length plots nothing.
    int32_t err = dx + dy;
    while (x0 != x || y0 != y) {
      plot(x0, y0);
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  // The position moves even when nothing was rasterised. In a chain of calls the next line plots
  // the end point left out here.
  d->position = Point{x, y};
  return true;
}

bool MemoryWindowBackEnd::TextExtent(DcHandle dc, const char* text, size_t length,
                                    Extent* extent) {
  const Dc* d = FindDc(dc);
  // Null text is accepted only with a length of 0.
  if (d == nullptr || extent == nullptr || (text == nullptr && length > 0)) return false;
  const Object* f = FindObject(d->font);
  int32_t line = kSystemLineHeight;
  int32_t cw = kSystemCharWidth;
  // The text itself is never examined: every byte counts as one character of fixed width, and line
  // breaks add no height.
  if (f != nullptr) FontMetrics(f->font, f->stock, &line, &cw);
  *extent = Extent{static_cast<int32_t>(length) * cw, line};
  return true;
}

bool MemoryWindowBackEnd::FitText(DcHandle dc, const char* text, size_t length,
                                 int32_t max_width, int32_t* fit, Extent* extent) {
  // Cleared first, so that a failed call leaves a fit of 0.
  if (fit != nullptr) *fit = 0;
  Extent whole{};
  // TextExtent also checks the context and the text, which is why d is used below without a null
  // check.
  if (!TextExtent(dc, text, length, &whole)) return false;
  const Dc* d = FindDc(dc);
  const Object* f = FindObject(d->font);
  int32_t line = kSystemLineHeight;
  int32_t cw = kSystemCharWidth;
  if (f != nullptr) FontMetrics(f->font, f->stock, &line, &cw);
  if (fit != nullptr) {
    // Whole characters only: a width of 50 with characters 7 wide fits 50 / 7 = 7 of them. A zero
    // or negative width fits none.
    const int32_t n = max_width <= 0 ? 0 : max_width / cw;
    *fit = std::min(n, static_cast<int32_t>(length));
  }
  // The extent is that of the whole text, not of the part that fits.
  if (extent != nullptr) *extent = whole;
  return true;
}

int32_t MemoryWindowBackEnd::DrawText(DcHandle dc, const char* text, size_t length, Rect* rect,
                                     uint32_t flags) {
  const Dc* d = FindDc(dc);
  if (d == nullptr || rect == nullptr || (text == nullptr && length > 0)) return 0;
  const Object* f = FindObject(d->font);
  int32_t line = kSystemLineHeight;
  int32_t cw = kSystemCharWidth;
  if (f != nullptr) FontMetrics(f->font, f->stock, &line, &cw);
  DrawCall call{};
  call.kind = DrawCall::Kind::kText;
  call.window = d->window;
  call.rect = *rect;
  call.colour = d->text_colour;
  call.flags = flags;
  call.transparent = d->transparent;
  call.text.assign(text != nullptr ? text : "", length);
  if (f != nullptr) {
    call.font_face = f->font.face;
    call.font_height = f->font.height;
    call.font_weight = f->font.weight;
  }
  if (recording_) draw_calls_.push_back(call);
  const int32_t width = cw;
  const std::vector<std::string> lines = text_layout::LayOutLines(
      text_layout::ShownText(text, length, flags), flags, rect->right - rect->left,
      [width](const char*, size_t n) { return static_cast<int32_t>(n) * width; });
  // The result is the height of all lines laid out, even when it exceeds the rectangle, which is
  // left unchanged.
  return static_cast<int32_t>(lines.size()) * line;
}

}  // namespace qlpack
