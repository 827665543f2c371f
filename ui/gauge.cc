// The meter gauge: colour mixing, the value rules, the one-second rule and
// the painter.
#include "ui/gauge.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/drawing.h"
#include "ui/toolkit.h"

namespace qlpack {

namespace {

// A copy of `text` in toolkit memory, or null.
char* CopyLabel(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(ToolkitAlloc(n + 1, false));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// The clock reading of the one-second rule, in milliseconds as f32.
float NowMilliseconds() { return static_cast<float>(CurrentWindowSystem().Milliseconds()); }

bool SetColourWord(DrawingContext& context, uint32_t rgb) {
  return context.SetColour(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                           static_cast<uint8_t>(rgb));
}

// Floor division for the (possibly negative) channel difference.
int32_t FloorDiv256(int32_t value) {
  return value >= 0 ? value / 256 : -((-value + 255) / 256);
}

}  // namespace

uint32_t MixColours(uint32_t a, uint32_t b, uint32_t weight) {
  uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t ca = static_cast<int32_t>((a >> shift) & 0xFF);
    const int32_t cb = static_cast<int32_t>((b >> shift) & 0xFF);
    const int32_t c = cb + FloorDiv256((ca - cb) * static_cast<int32_t>(weight));
    result |= static_cast<uint32_t>(c & 0xFF) << shift;
  }
  return result;
}

MeterColours MeterColoursFor(uint32_t colour) {
  MeterColours c{};
  c.number = MixColours(colour, 0x000000, 96);
  c.light = MixColours(colour, 0xFFFFFF, 192);
  c.dark = MixColours(colour, 0x000000, 192);
  c.label = MixColours(c.number, colour, 210);
  return c;
}

GaugeBase::GaugeBase() = default;

GaugeBase::~GaugeBase() {
  ToolkitFree(label_);
  label_ = nullptr;
}

float Gauge::DisplayValue() const {
  double d = value;
  if (quantum != 0.0f) {
    const double q = quantum;
    d = std::floor(d / q + 0.5) * q;
  }
  return static_cast<float>(d);
}

double Gauge::BarFraction() const {
  const double span = static_cast<double>(maximum) - static_cast<double>(minimum);
  const double fraction = (static_cast<double>(value) - minimum) / span;
  // An empty range gives 0 / 0 or an infinity and a NaN anywhere gives NaN;
  // neither may reach the conversion of the bar end to an integer.
  if (!(fraction > 0.0)) return 0.0;  // also NaN
  return fraction < 1.0 ? fraction : 1.0;
}

void Gauge::SetValue(float v, uint8_t clamp) {
  if (clamp != 0) {
    if (v < minimum) v = minimum;
    if (v > maximum) v = maximum;
  }
  if (std::fabs(static_cast<double>(v) - static_cast<double>(value)) <= 0.00001) return;
  value = v;
  if (drawOnChange != 0) {
    DcLease lease(window_);
    Draw(lease.dc(), rect_);
  }
}

void Gauge::Create(WindowHandle window, const Rect& rect, const char* text, uint32_t fill,
                   uint32_t gauge_kind) {
  window_ = window;
  rect_ = rect;
  ToolkitFree(label_);
  label_ = CopyLabel(text);
  colour = fill;
  kind = gauge_kind;
  drawOnChange = 1;
}

bool Gauge::SetLabel(const char* text, DcHandle dc, const Rect& rect) {
  if (label_ != nullptr && text != nullptr && std::strcmp(label_, text) == 0) return false;
  ToolkitFree(label_);
  label_ = CopyLabel(text);
  if (label_ == nullptr) return false;
  if (dc != kNoDc) Draw(dc, rect);
  return true;
}

void Gauge::Redraw() {
  if (drawOnChange == 0) return;
  DcLease lease(window_);
  Draw(lease.dc(), rect_);
}

void Gauge::SetDrawDelay(float seconds) { lastDrawTime = NowMilliseconds() + seconds * 1000.0f; }

void Gauge::Draw(DcHandle dc, const Rect& g) {
  // The one-second rule, checked even without a device context.
  const float now = NowMilliseconds();
  if (lastDrawTime == 0.0f) {
    lastDrawTime = now + 2000.0f;
    return;
  }
  // After the 32-bit millisecond clock wraps, every reading lies far below
  // lastDrawTime and the meter would never draw again; treat a gap of more
  // than half the clock's range as a wrap and allow the draw.
  if (lastDrawTime - now > 2147483648.0f) lastDrawTime = now - 1000.0f;
  if (now - lastDrawTime < 1000.0f) return;
  lastDrawTime = now;
  if (dc == kNoDc) return;

  const MeterColours colours = MeterColoursFor(colour);
  DrawingContext context(dc);
  SetColourWord(context, colour);
  context.FillRect(&g);
  context.SetFont("Arial", 8, 0.1f, 0, 0, 0, 0, 0, 0);
  SetColourWord(context, colours.number);
  if (frame == 1) {
    context.SetColour(0, 0, 0);
    context.FrameRect(g);
  }
  const Rect text_rect{g.left + 7, g.top + 2, g.right - 7, g.bottom};
  const int32_t width = g.right - g.left;
  const int32_t end = static_cast<int32_t>(std::trunc(g.left + width * BarFraction()));
  Rect outer{g.left + 1, g.top + 1, end - 1, g.bottom - 1};
  if (outer.left > outer.right) outer.left = outer.right;
  SetColourWord(context, colours.light);
  context.FillRect(&outer);
  Rect inner{g.left + 4, g.top + 4, end - 4, g.bottom - 4};
  if (inner.left > inner.right) inner.left = inner.right;
  SetColourWord(context, colours.dark);
  context.FillRect(&inner);

  SetColourWord(context, colours.number);
  char number[32];
  std::snprintf(number, sizeof(number), "%g", static_cast<double>(DisplayValue()));
  context.SetTextAlign(2);
  context.DrawText(text_rect, number);
  if (label_ != nullptr) {
    context.SetFont("Arial", 8, 0.5f, 0, 0, 0, 0, 0, 0);
    SetColourWord(context, colours.label);
    context.SetTextAlign(0);
    context.DrawText(text_rect, label_);
  }
}

}  // namespace qlpack
