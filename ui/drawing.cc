// Device-context leases, drawing contexts and the drawing-object wrappers.
#include "ui/drawing.h"

#include <cmath>
#include <cstring>

#include "ui/toolkit.h"

namespace qlpack {

// Borrows device contexts, selects brushes, pens and fonts into them, and draws shapes and fitted
// text. DrawingContext holds one wrapper of each kind and replaces it when the colour, pen width
// or font changes. A wrapper puts back the object it displaced when it is destroyed, so the old
// one must go before its successor is made. Allocation may give null, which is why the setters
// report whether their objects exist.
DcLease::DcLease(WindowHandle window)
    : window_(window), dc_(CurrentWindowSystem().GetDc(window)) {}

DcLease::~DcLease() {
  if (dc_ != kNoDc) CurrentWindowSystem().ReleaseDc(window_, dc_);
}

// ---------------------------------------------------------------------------
// Drawing objects

void* GdiObject::operator new(size_t size) noexcept { return ToolkitAlloc(size, true); }
void GdiObject::operator delete(void* pointer) noexcept { ToolkitFree(pointer); }

GdiObject::~GdiObject() {
  WindowSystem& ws = CurrentWindowSystem();
  // Deselecting comes first because GDI does not delete an object still selected into a device
  // context. previous_ is still kNoObject when nothing was selected, as for the fallback font, and
  // then nothing is put back.
  if (dc_ != kNoDc && previous_ != kNoObject) ws.SelectObject(dc_, previous_);
  if (handle_ != kNoObject && !stock_) ws.DeleteObject(handle_);
  valid_ = 0;
}

void GdiObject::Select() {
  if (dc_ != kNoDc && handle_ != kNoObject) {
    previous_ = CurrentWindowSystem().SelectObject(dc_, handle_);
  }
}

BrushObject::BrushObject(DcHandle dc, ColourWord colour) {
  WindowSystem& ws = CurrentWindowSystem();
  dc_ = dc;
  handle_ = ws.CreateSolidBrush(colour);
  if (handle_ == kNoObject) {
    handle_ = ws.GetStockObject(kStockBlackBrush);
    stock_ = true;
  }
  Select();
  valid_ = 1;
}
BrushObject::~BrushObject() = default;

PenObject::PenObject(DcHandle dc, int32_t width, ColourWord colour) {
  WindowSystem& ws = CurrentWindowSystem();
  dc_ = dc;
  handle_ = ws.CreatePen(width, colour);
  if (handle_ == kNoObject) {
    handle_ = ws.GetStockObject(kStockBlackPen);
    stock_ = true;
  }
  Select();
  valid_ = 1;
}
PenObject::~PenObject() = default;

// Works on magnitudes and restores the sign at the end: 8 * 96 / 72 becomes (768 + 36) / 72 = 11,
// and -8 gives -11. A result outside 32 bits also gives -1, which a caller cannot tell from a true
// -1.
int32_t MultiplyDivide(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = product < 0 ? -product : product;
  // Widened before the negation, because INT32_MIN has no positive counterpart in 32 bits.
  const int64_t divisor = c < 0 ? -static_cast<int64_t>(c) : c;
  const int64_t rounded = (magnitude + divisor / 2) / divisor;  // halves away from zero
  const int64_t result = negative ? -rounded : rounded;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int32_t>(result);
}

int32_t FontHeightForPoints(int32_t points, int32_t dots_per_inch) {
  // A negative height asks GDI for character height rather than cell height; 8 points at 96 dpi
  // give -11.
  return -MultiplyDivide(points, dots_per_inch, 72);
}

int32_t FontWeightForFactor(float weightFactor) {
  // The fraction is cut off, not rounded: 0.7f is stored slightly below 0.7, so the product is
  // about -559.99999 and the weight 659, not 660.
  return 100 - static_cast<int32_t>(std::trunc(static_cast<double>(weightFactor) * -800.0));
}

FontObject::FontObject(DcHandle dc, const char* face, int32_t points, float weightFactor,
                       int32_t width, int32_t angle, uint8_t italic, uint8_t underline,
                       uint8_t strikeout, uint32_t charset) {
  WindowSystem& ws = CurrentWindowSystem();
  dc_ = dc;
  int32_t dpi;
  if (dc != kNoDc) {
    dpi = ws.DotsPerInchY(dc);
  } else {
    const DcHandle screen = ws.GetDc(kNoWindow);
    dpi = ws.DotsPerInchY(screen);
    if (screen != kNoDc) ws.ReleaseDc(kNoWindow, screen);
  }
  request_.height = FontHeightForPoints(points, dpi);
  request_.width = width;
  // GDI counts these angles in tenths of a degree, so 45 becomes 450.
  request_.escapement = angle * 10;
  request_.orientation = angle * 10;
  request_.weight = FontWeightForFactor(weightFactor);
  request_.italic = italic;
  request_.underline = underline;
  request_.strikeout = strikeout;
  request_.charset = charset;
  request_.output_precision = kPrecisionOutlineOnly;
  request_.clip_precision = kClipDefault;
  request_.quality = kQualityAntialiased;
  request_.pitch = kPitchVariable;
  if (face != nullptr) {
    std::strncpy(request_.face, face, kFontFaceCapacity - 1);
    request_.face[kFontFaceCapacity - 1] = '\0';
  }
  handle_ = ws.CreateFont(request_);
  if (handle_ != kNoObject) {
    Select();
  } else if (dc != kNoDc) {
    handle_ = ws.GetStockObject(kStockSystemFont);  // held, not selected
    stock_ = true;
  }
  valid_ = 1;
}
FontObject::~FontObject() = default;

// ---------------------------------------------------------------------------
// DrawingContext

DrawingContext::DrawingContext(DcHandle dc) : dc_(dc) {
  valid_ = dc != kNoDc ? 1 : 0;
  window_ = CurrentWindowSystem().WindowOfDc(dc);
  SetColour(0, 0, 0);
}

DrawingContext::~DrawingContext() {
  delete brush_;
  brush_ = nullptr;
  delete pen_;
  pen_ = nullptr;
  delete font_;
  font_ = nullptr;
  valid_ = 0;
}

bool DrawingContext::SetColour(uint8_t red, uint8_t green, uint8_t blue) {
  WindowSystem& ws = CurrentWindowSystem();
  red_ = red;
  green_ = green;
  blue_ = blue;
  const ColourWord colour = MakeColourWord(red, green, blue);
  ws.SetTransparentText(dc_);
  ws.SetTextColour(dc_, colour);
  delete brush_;
  // The old brush is already deselected here, so the new one records the context's earlier brush
  // as previous_ and not a deleted handle.
  brush_ = new BrushObject(dc_, colour);
  // The pen takes its colour from red_, green_ and blue_, so they must be stored before this.
  RemakePen();
  return brush_ != nullptr && pen_ != nullptr;
}

void DrawingContext::RemakePen() {
  delete pen_;
  pen_ = new PenObject(dc_, penWidth_, colour());
}

bool DrawingContext::SetPenWidth(int32_t width) {
  penWidth_ = width;
  RemakePen();
  return brush_ != nullptr && pen_ != nullptr;
}

bool DrawingContext::SetTextAlign(int32_t hAlign) {
  hAlign_ = hAlign;
  return true;
}

bool DrawingContext::SetFont(const char* face, int32_t points, float weightFactor,
                             int32_t width, int32_t angle, uint8_t italic, uint8_t underline,
                             uint8_t strikeout, uint32_t charset) {
  delete font_;
  font_ = new FontObject(dc_, face, points, weightFactor, width, angle, italic, underline,
                         strikeout, charset);
  return font_ != nullptr;
}

int32_t DrawingContext::FillRect(const Rect* rect) {
  if (brush_ == nullptr || rect == nullptr) return 0;
  return CurrentWindowSystem().FillRect(dc_, *rect, brush_->handle()) ? 1 : 0;
}

// The right and bottom edges are exclusive: a rectangle 0, 0, 10, 5 is traced through x 9 and y 4.
// GDI's LineTo leaves out its end point, so each corner is drawn as the first pixel of the next
// side.
bool DrawingContext::FrameRect(const Rect& rect) {
  MoveTo(rect.left, rect.top);
  LineTo(rect.right - 1, rect.top);
  LineTo(rect.right - 1, rect.bottom - 1);
  LineTo(rect.left, rect.bottom - 1);
  LineTo(rect.left, rect.top);
  return true;
}

bool DrawingContext::MoveTo(int32_t x, int32_t y) {
  return CurrentWindowSystem().MoveTo(dc_, x, y);
}

bool DrawingContext::LineTo(int32_t x, int32_t y) {
  return CurrentWindowSystem().LineTo(dc_, x, y);
}

void DrawingContext::DrawText(const Rect& rect, const char* text) {
  if (text == nullptr) return;
  WindowSystem& ws = CurrentWindowSystem();
  Rect r = rect;
  const int32_t max_width = r.right - r.left;
  int64_t n = static_cast<int64_t>(std::strlen(text));
  if (n < 1) return;
  uint32_t flags = kTextNoPrefix | kTextWordBreak;
  if (hAlign_ == 1) flags |= kTextCenter;
  if (hAlign_ == 2) flags |= kTextRight;
  while (true) {
    int32_t fit = 0;
    Extent extent{0, 0};
    if (!ws.FitText(dc_, text, static_cast<size_t>(n), max_width, &fit, &extent)) return;
    // A count beyond the remaining text would make the calls below read past its end.
    if (fit > n) return;
    Rect line = r;
    ws.DrawText(dc_, text, static_cast<size_t>(fit), &line, flags);
    if (fit == n) return;
    text += fit;
    n -= fit;
    // A line height of 0 would never fill the rectangle; stop instead.
    if (extent.height <= 0) return;
    // With 14-pixel lines, top 0 and bottom 20, lines start at 0 and 14; 28 is past the bottom and
    // ends the loop. If fit is 0 the text does not advance, but the top still moves down, so the
    // loop ends too.
    r.top += extent.height;
    if (r.top > r.bottom || n <= 0) return;
  }
}

}  // namespace qlpack
