// The X11 back end's painting and drawing: update regions handed out by
// BeginPaint, device contexts, brushes, pens and fonts (the desktop's faces
// through FLTK), and fills, lines and text drawn straight into the shown
// window, laid out by the shared text rule. No input, no queue.
// Threading: the user-interface thread only.
#include "platform/window_system_fltk_private.h"

#include "platform/text_layout.h"

namespace qlpack::fltk_back_end {

// --- Painting ----------------------------------------------------------------------

void FltkSystem::NoteDrawn(WindowHandle dialog, const Rect& rect) {
  Win* w = Find(dialog);
  // Neither flag is set, so the noted area asks for no background erase and is not marked as a
  // whole-window request, unlike InvalidateRect with a null rectangle.
  WindowTree::Invalidate(w, rect, false, false);
}

bool FltkSystem::InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  Rect client{};
  ClientRect(window, &client);
  // A null rectangle stands for the whole client area, and a given one is cut down to it, so a
  // dialog's update region never receives parts outside the client area from here.
  const Rect r = rect != nullptr ? Intersect(*rect, client) : client;
  if (w->kind != WindowKind::kDialog) {
    // Controls draw themselves through FLTK.
    if (w->widget != nullptr) w->widget->redraw();
    return true;
  }
  WindowTree::Invalidate(w, r, erase, rect == nullptr);
  return true;
}

bool FltkSystem::UpdateWindow(WindowHandle window) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  if (HasUpdateRegion(window)) Send(window, kMsgPaint, 0, 0);
  return true;
}

bool FltkSystem::HasUpdateRegion(WindowHandle window) {
  Win* w = Find(window);
  // A hidden window reports false although has_update stays set, so UpdateWindow sends it nothing,
  // and the same region counts again once the window is shown.
  return w != nullptr && w->has_update && tree_.IsShown(window);
}

DcHandle FltkSystem::BeginPaint(WindowHandle window, Rect* paint_rect) {
  Win* w = Find(window);
  if (w == nullptr) {
    if (paint_rect != nullptr) *paint_rect = Rect{0, 0, 0, 0};
    return kNoDc;
  }
  auto dc = std::make_unique<Dc>();
  dc->window = window;
  dc->painting = true;
  dc->pen = stock_pen_;
  dc->brush = white_brush_;
  dc->font = stock_font_;
  // The region, and the erase flag below, are copied out before Validate runs on the same window,
  // so this paint does not depend on what that call leaves in them. Without a pending region the
  // clip is empty and drawing through this context shows nothing.
  dc->clip = w->has_update ? w->update : Rect{0, 0, 0, 0};
  if (paint_rect != nullptr) *paint_rect = dc->clip;
  const bool erase = w->erase;
  WindowTree::Validate(w);
  const DcHandle handle = next_dc_++;
  // The context must be in the table before the erase step, because FillRect looks it up by
  // handle.
  dcs_[handle] = std::move(dc);
  if (erase) {
    // The background brush is passed to FillRect directly and never selected, so it can be deleted
    // at once and the context keeps its white brush.
    const GdiHandle brush = CreateSolidBrush(w->background);
    FillRect(handle, dcs_[handle]->clip, brush);
    DeleteObject(brush);
  }
  return handle;
}

bool FltkSystem::EndPaint(WindowHandle, DcHandle dc) {
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return false;
  dcs_.erase(it);
  // Drawing goes straight to the window, outside FLTK's own redraw cycle, so the buffered X
  // requests are pushed to the server here rather than waiting for a later flush.
  XFlush(fl_display);
  return true;
}

void FltkSystem::DispatchPendingPaints() {
  for (WindowHandle h : tree_.All()) {
    // A window gets its paint message only when PaintDue names that window itself. The message is
    // dispatched directly, not posted.
    if (tree_.PaintDue(h) == h) Dispatch(WindowMessage{h, kMsgPaint, 0, 0});
  }
}

// --- Device contexts and drawing ----------------------------------------------------------

DcHandle FltkSystem::GetDc(WindowHandle window) {
  // kNoWindow is accepted and gives a context without a window, which is enough for TextExtent and
  // FitText since they need only its font. An unknown window gets no context.
  if (window != kNoWindow && Find(window) == nullptr) return kNoDc;
  auto dc = std::make_unique<Dc>();
  dc->window = window;
  dc->pen = stock_pen_;
  dc->brush = white_brush_;
  dc->font = stock_font_;
  const DcHandle handle = next_dc_++;
  dcs_[handle] = std::move(dc);
  return handle;
}

bool FltkSystem::ReleaseDc(WindowHandle, DcHandle dc) {
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return false;
  dcs_.erase(it);
  XFlush(fl_display);
  return true;
}

WindowHandle FltkSystem::WindowOfDc(DcHandle dc) {
  Dc* d = FindDc(dc);
  return d != nullptr ? d->window : kNoWindow;
}

int32_t FltkSystem::DotsPerInchY(DcHandle dc) {
  // No context at all is a valid question about the screen, but a handle that is not in the table
  // yields 0.
  if (dc != kNoDc && FindDc(dc) == nullptr) return 0;
  float h = 0, v = 0;
  Fl::screen_dpi(h, v, 0);
  const int dpi = static_cast<int>(v + 0.5f);
  // The value is rounded to the nearest whole number first, so 95.7 gives 96. If FLTK reports
  // nothing usable, 96 keeps callers from scaling by zero.
  return dpi > 0 ? dpi : 96;
}

bool FltkSystem::SetTransparentText(DcHandle dc) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  // From now on DrawText leaves out the background fill behind each line.
  d->transparent = true;
  return true;
}

ColourWord FltkSystem::SetTextColour(DcHandle dc, ColourWord colour) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return 0;
  const ColourWord previous = d->text_colour;
  // Only the low 24 bits are kept, so 0xFF123456 is stored as 0x123456. The previous colour is
  // returned for the caller to restore; the 0 returned for an unknown context is also a valid
  // colour.
  d->text_colour = colour & 0xFFFFFF;
  return previous;
}

GdiHandle FltkSystem::CreateSolidBrush(ColourWord colour) {
  auto o = std::make_unique<Obj>();
  o->type = Obj::Type::kBrush;
  o->colour = colour & 0xFFFFFF;
  return NewObject(std::move(o));
}

GdiHandle FltkSystem::CreatePen(int32_t width, ColourWord colour) {
  auto o = std::make_unique<Obj>();
  o->type = Obj::Type::kPen;
  o->colour = colour & 0xFFFFFF;
  // Zero and negative widths become one pixel, so a pen always leaves a mark.
  o->width = std::max(width, 1);
  return NewObject(std::move(o));
}

Fl_Font FltkSystem::FontIndex(const std::string& face, bool bold, bool italic) {
  // FLTK names carry the style in their first character.
  std::string name(1, bold ? (italic ? 'P' : 'B') : (italic ? 'I' : ' '));
  name += face;
  auto it = font_indices_.find(name);
  if (it != font_indices_.end()) return it->second;
  // Fl::set_font keeps the pointer it is given and does not copy the text. The name is therefore
  // stored in font_names_ first, and its characters must stay at the same address for as long as
  // the font index is in use.
  font_names_.push_back(name);
  const Fl_Font index = next_font_index_++;
  Fl::set_font(index, font_names_.back().c_str());
  // Each style and face pair is registered once: bold "sans" becomes "Bsans", and a later request
  // for it returns the same index instead of using up a new one.
  font_indices_[name] = index;
  return index;
}

GdiHandle FltkSystem::CreateFont(const FontRequest& request) {
  auto o = std::make_unique<Obj>();
  o->type = Obj::Type::kFont;
  o->request = request;
  // The scan stops one short of the array's capacity, so a face name without a terminator is cut
  // off rather than read past its end.
  size_t n = 0;
  while (n < kFontFaceCapacity - 1 && request.face[n] != '\0') ++n;
  o->face.assign(request.face, n);
  if (o->face.empty()) o->face = "sans";
  // Negative heights ask for the character height, which is FLTK's size;
  // positive ones for the cell height, of which the characters take about
  // seven eighths in the usual faces.
  if (request.height < 0) {
    o->font_size = -request.height;
  } else if (request.height > 0) {
    // Adding 4 before dividing by 8 rounds to the nearest size: a cell height of 20 gives 144 / 8
    // = 18, and 13 gives 95 / 8 = 11.
    o->font_size = std::max(1, (request.height * 7 + 4) / 8);
  } else {
    o->font_size = kSystemFontSize;
  }
  // An FLTK face is either bold or not, so weights from 600 up choose bold and the rest regular.
  o->font = FontIndex(o->face, request.weight >= 600, request.italic != 0);
  // FLTK fonts carry neither underline nor strikeout, so both are kept with the object and
  // DrawText draws them as thin rectangles.
  o->underline = request.underline != 0;
  o->strikeout = request.strikeout != 0;
  return NewObject(std::move(o));
}

GdiHandle FltkSystem::GetStockObject(StockObject which) {
  switch (which) {
    case kStockBlackBrush:
      return stock_brush_;
    case kStockBlackPen:
      return stock_pen_;
    case kStockSystemFont:
      return stock_font_;
  }
  return kNoObject;
}

GdiHandle FltkSystem::SelectObject(DcHandle dc, GdiHandle object) {
  Dc* d = FindDc(dc);
  Obj* o = FindObject(object);
  if (d == nullptr || o == nullptr) return kNoObject;
  // The object's type picks the slot, with the brush as the default. The context stores only the
  // handle and does not own the object; the returned handle lets the caller put the old one back.
  GdiHandle* slot = &d->brush;
  if (o->type == Obj::Type::kPen) slot = &d->pen;
  if (o->type == Obj::Type::kFont) slot = &d->font;
  const GdiHandle previous = *slot;
  *slot = object;
  return previous;
}

bool FltkSystem::DeleteObject(GdiHandle object) {
  Obj* o = FindObject(object);
  if (o == nullptr) return false;
  // Stock objects are shared by all contexts, so deleting one reports success but leaves it in
  // place.
  if (o->stock) return true;
  // A context may still hold this handle. LineTo and ApplyFont then fail to find the object and
  // fall back to the stock pen or font.
  objects_.erase(object);
  return true;
}

// Prepares FLTK to draw in the context's window and gives the offset from its client coordinates
// to those of the dialog's FLTK window. After true the caller must call EndDrawing exactly once;
// after false nothing was pushed and EndDrawing must not be called.
bool FltkSystem::BeginDrawing(const Dc& dc, const Rect* limit, Point* origin) {
  Win* w = Find(dc.window);
  Win* dialog = DialogOf(w);
  if (w == nullptr || dialog == nullptr || dialog->widget == nullptr) return false;
  auto* win = static_cast<Fl_Window*>(dialog->widget);
  if (!win->shown() || !dialog->visible) return false;
  Rect client{};
  ClientRect(dc.window, &client);
  *origin = Point{0, 0};
  if (w->kind != WindowKind::kDialog) {
    // A control is drawn through its dialog's window, so its client origin is its place plus the
    // border. Placed at (10, 20) with an inset of 2, its point (0, 0) lands on (12, 22).
    const int inset = BorderInset(*w);
    *origin = Point{w->place.left + inset, w->place.top + inset};
  }
  // All three limits are in the context window's own coordinates, so they are intersected before
  // the origin is added.
  Rect area = client;
  if (dc.painting) area = Intersect(area, dc.clip);
  if (limit != nullptr) area = Intersect(area, *limit);
  // This code runs outside FLTK's draw callbacks, so the window must be made the current drawing
  // target by hand.
  win->make_current();
  Region region = XCreateRegion();
  XRectangle r{static_cast<short>(area.left + origin->x), static_cast<short>(area.top + origin->y),
               static_cast<unsigned short>(area.right - area.left),
               static_cast<unsigned short>(area.bottom - area.top)};
  XUnionRectWithRegion(&r, region, region);
  if (w->kind == WindowKind::kDialog && (w->style & window_style::kClipChildren) != 0) {
    // Drawing on a dialog leaves its visible controls alone.
    for (WindowHandle control : tree_.Controls(w->handle)) {
      const Win* other = Find(control);
      if (!other->visible) continue;
      Region child = XCreateRegion();
      // A negative size would wrap around in the unsigned 16-bit fields, -1 becoming 65535, and
      // cut away far too much; hence the floor of zero. Places are relative to the dialog, whose
      // origin is zero here, so they need no offset.
      XRectangle c{static_cast<short>(other->place.left), static_cast<short>(other->place.top),
                   static_cast<unsigned short>(
                       std::max(0, other->place.right - other->place.left)),
                   static_cast<unsigned short>(
                       std::max(0, other->place.bottom - other->place.top))};
      XUnionRectWithRegion(&c, child, child);
      XSubtractRegion(region, child, region);
      XDestroyRegion(child);
    }
  }
  // This pushes a fresh entry on FLTK's clip stack and the next call replaces that entry, so a
  // single pop in EndDrawing restores the clip that was there before.
  fl_push_no_clip();
  fl_clip_region(region);  // the clip stack owns the region from here
  return true;
}

void FltkSystem::EndDrawing() { fl_pop_clip(); }

bool FltkSystem::FillRect(DcHandle dc, const Rect& rect, GdiHandle brush) {
  Dc* d = FindDc(dc);
  Obj* b = FindObject(brush);
  if (d == nullptr || b == nullptr || b->type != Obj::Type::kBrush) return false;
  if (window_shared::IsEmptyRect(rect)) return true;
  Point origin{};
  // A window that is not showing is no error: there is nothing to fill and the call still
  // succeeds.
  if (!BeginDrawing(*d, nullptr, &origin)) return true;
  SetFlColour(b->colour);
  fl_rectf(rect.left + origin.x, rect.top + origin.y, rect.right - rect.left,
           rect.bottom - rect.top);
  EndDrawing();
  return true;
}

bool FltkSystem::MoveTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->position = Point{x, y};
  return true;
}

// One pen stroke from (x0, y0) towards (x1, y1), the end point excluded.
// Horizontal and vertical strokes are filled rectangles, exact to the pixel.
void FltkSystem::DrawLineSegment(const Obj& pen, int x0, int y0, int x1, int y1) {
  SetFlColour(pen.colour);
  const int width = std::max(pen.width, 1);
  // An even width has its extra pixel below or to the right: width 3 covers one pixel on either
  // side, width 4 one before and two after.
  const int before = (width - 1) / 2;
  if (y0 == y1) {
    // Going backwards shifts the span by one so that the start is still drawn and the end is not.
    // From 4 to 10 fills 4 to 9; from 10 to 4 fills 5 to 10. Equal points draw nothing.
    const int from = x1 < x0 ? x1 + 1 : x0;
    const int to = x1 < x0 ? x0 + 1 : x1;
    if (to > from) fl_rectf(from, y0 - before, to - from, width);
    return;
  }
  if (x0 == x1) {
    const int from = y1 < y0 ? y1 + 1 : y0;
    const int to = y1 < y0 ? y0 + 1 : y1;
    if (to > from) fl_rectf(x0 - before, from, width, to - from);
    return;
  }
  fl_line_style(FL_SOLID | FL_CAP_FLAT, width == 1 ? 0 : width);
  fl_line(x0, y0, x1, y1);
  // The line style persists in FLTK's graphics state, so it is reset for whatever draws next.
  fl_line_style(0);
}

bool FltkSystem::LineTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  Obj* pen = FindObject(d->pen);
  if (pen == nullptr) pen = FindObject(stock_pen_);
  const Point from = d->position;
  // The position advances even when nothing can be drawn, so a chain of LineTo calls continues
  // from the right point.
  d->position = Point{x, y};
  Point origin{};
  if (!BeginDrawing(*d, nullptr, &origin)) return true;
  DrawLineSegment(*pen, from.x + origin.x, from.y + origin.y, x + origin.x, y + origin.y);
  EndDrawing();
  return true;
}

void FltkSystem::ApplyFont(const Dc& dc, bool* underline, bool* strikeout) {
  Obj* f = FindObject(dc.font);
  if (f == nullptr || f->type != Obj::Type::kFont) f = FindObject(stock_font_);
  // This sets FLTK's global current font, which fl_width, fl_height and fl_draw all use. Measuring
  // or drawing text for a context must therefore come after this call.
  fl_font(f->font, f->font_size);
  if (underline != nullptr) *underline = f->underline;
  if (strikeout != nullptr) *strikeout = f->strikeout;
}

bool FltkSystem::TextExtent(DcHandle dc, const char* text, size_t length, Extent* extent) {
  Dc* d = FindDc(dc);
  if (d == nullptr || extent == nullptr || (text == nullptr && length > 0)) return false;
  ApplyFont(*d, nullptr, nullptr);
  const int width = length > 0 ? static_cast<int>(fl_width(text, static_cast<int>(length)) + 0.5)
                               : 0;
  *extent = Extent{width, fl_height()};
  return true;
}

bool FltkSystem::FitText(DcHandle dc, const char* text, size_t length, int32_t max_width,
                         int32_t* fit, Extent* extent) {
  Dc* d = FindDc(dc);
  if (d == nullptr || (text == nullptr && length > 0)) return false;
  ApplyFont(*d, nullptr, nullptr);
  auto width_of = [text](size_t n) {
    return n == 0 ? 0 : static_cast<int>(fl_width(text, static_cast<int>(n)) + 0.5);
  };
  // Prefix widths only grow, so the longest prefix that fits is found by
  // halving.
  size_t low = 0, high = length;
  while (low < high) {
    // Rounding up guarantees progress: with low 3 and high 4, rounding down would try 3 for ever.
    // For five characters of width 10 and a limit of 35, it tries 3 (fits), then 4 (too wide), and
    // ends with 3.
    const size_t mid = (low + high + 1) / 2;
    if (width_of(mid) <= max_width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  if (fit != nullptr) *fit = static_cast<int32_t>(low);
  // The extent covers the whole text, not just the part that fits.
  if (extent != nullptr) *extent = Extent{width_of(length), fl_height()};
  return true;
}

int32_t FltkSystem::DrawText(DcHandle dc, const char* text, size_t length, Rect* rect,
                             uint32_t flags) {
  Dc* d = FindDc(dc);
  if (d == nullptr || rect == nullptr || (text == nullptr && length > 0)) return 0;
  bool underline = false, strikeout = false;
  ApplyFont(*d, &underline, &strikeout);
  const int line_height = fl_height();
  const int ascent = fl_height() - fl_descent();
  const int max_width = rect->right - rect->left;
  auto width_of = FltkTextWidth;
  // Layout measures with the current font, so it must follow ApplyFont. It comes before
  // BeginDrawing because the height is returned even when the window cannot be drawn on.
  const std::vector<std::string> lines = text_layout::LayOutLines(
      text_layout::ShownText(text, length, flags), flags, max_width, width_of);
  const int32_t height = static_cast<int32_t>(lines.size()) * line_height;
  Point origin{};
  const Rect* limit = (flags & kTextNoClip) != 0 ? nullptr : rect;
  if (!BeginDrawing(*d, limit, &origin)) return height;
  ApplyFont(*d, nullptr, nullptr);
  int y = rect->top;
  for (const std::string& line : lines) {
    const int w = width_of(line.data(), line.size());
    int x = rect->left;
    // A line of 40 in a width of 100 starts 30 in; one of 140 starts 20 left of the rectangle and
    // sticks out equally on both sides. Left alignment is what remains when neither test matches.
    if ((flags & kTextAlignMask) == kTextCenter) x = rect->left + (max_width - w) / 2;
    if ((flags & kTextAlignMask) == kTextRight) x = rect->right - w;
    if (!d->transparent) {
      SetFlColour(d->back_colour);
      // Opaque text fills only the line's own width, not the whole rectangle, and must do so
      // before the characters are drawn.
      fl_rectf(x + origin.x, y + origin.y, w, line_height);
    }
    SetFlColour(d->text_colour);
    if (!line.empty()) {
      // fl_draw expects the baseline, not the top of the line, hence the added ascent.
      fl_draw(line.c_str(), static_cast<int>(line.size()), x + origin.x, y + origin.y + ascent);
    }
    if (underline) fl_rectf(x + origin.x, y + origin.y + ascent + 1, w, 1);
    // The stroke lies a third of the ascent above the baseline: 4 pixels up for an ascent of 12.
    if (strikeout) fl_rectf(x + origin.x, y + origin.y + ascent - ascent / 3, w, 1);
    y += line_height;
  }
  EndDrawing();
  return height;
}

// Measures in whichever font FLTK has current, so the caller must set it first; FltkTextLines
// depends on the same font.
int32_t FltkTextWidth(const char* text, size_t length) {
  return length == 0 ? 0 : static_cast<int32_t>(fl_width(text, static_cast<int>(length)) + 0.5);
}

std::vector<std::string> FltkTextLines(const std::string& text, int max_width) {
  return text_layout::LayOutLines(text, kTextWordBreak | kTextNoPrefix, max_width, FltkTextWidth);
}

// Here y is the top of the first line. Font and colour are the caller's to set, and the font
// should be the one the lines were broken with, or they may not fit.
void DrawFltkTextLines(const std::vector<std::string>& lines, int x, int y) {
  const int ascent = fl_height() - fl_descent();
  for (const std::string& line : lines) {
    if (!line.empty()) fl_draw(line.c_str(), static_cast<int>(line.size()), x, y + ascent);
    y += fl_height();
  }
}

}  // namespace qlpack::fltk_back_end
