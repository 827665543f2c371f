// The gauge widget: a custom-drawn meter in a rectangle of a dialog (a flat
// grey box with a one-pixel outline, a two-band bar growing from the left in
// proportion to the value, the label at the left and the rounded value as a
// "%g" number at the right). It redraws itself through a device context of
// its window when its value changes, at most once a second unless the owner
// forces it. Only the Meter kind is drawn. Threading: user-interface thread.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

namespace qlpack {

// Gauge kinds. This program creates only Meter.
namespace GaugeKind {
enum : uint32_t { Meter = 8 };
}  // namespace GaugeKind

// mix(a, b, w) for 0xRRGGBB colours and w in 0..255: per channel
// cb + floor((ca - cb) * w / 256).
uint32_t MixColours(uint32_t a, uint32_t b, uint32_t weight);

// The four colours a meter of `colour` draws with.
struct MeterColours {
  uint32_t number;  // mix(colour, black, 96)
  uint32_t light;   // mix(colour, white, 192): outer band
  uint32_t dark;    // mix(colour, black, 192): inner band
  uint32_t label;   // mix(number, colour, 210)
};
MeterColours MeterColoursFor(uint32_t colour);

// The widget's state. The owner sets the public fields directly.
// The one-second rule (lastDrawTime, in milliseconds of the clock): 0 arms a
// first draw 3 s after the first attempt; otherwise a draw happens only when
// at least 1000 ms have passed since lastDrawTime, which it then becomes.
class GaugeBase {
 public:
  GaugeBase();
  virtual ~GaugeBase();
  GaugeBase(const GaugeBase&) = delete;
  GaugeBase& operator=(const GaugeBase&) = delete;

  virtual float Value() const { return value; }
  // Stores without any check or drawing.
  virtual void SetRawValue(float v) { value = v; }

  // The label (a copy owned by the widget), or null.
  const char* label() const { return label_; }

  uint8_t flat = 0;
  uint32_t kind = 0;
  uint32_t colour = 0x808080;  // 0xRRGGBB
  uint32_t frame = 0;
  float value = 0.0f;
  float minimum = 0.0f;
  float maximum = 100.0f;
  float quantum = 0.5f;
  float lastDrawTime = 0.0f;

 protected:
  char* label_ = nullptr;
};

class Gauge : public GaugeBase {
 public:
  Gauge() = default;
  ~Gauge() override = default;

  // The number shown: value rounded to a multiple of quantum (none when 0).
  virtual float DisplayValue() const;
  // How much of the width the bar covers, (value - minimum) / (maximum -
  // minimum) held to [0, 1]: a value outside the range never draws outside
  // the box, and an empty range (minimum equal to maximum) or a NaN in value,
  // minimum or maximum draws no bar, or a full one for a value above an empty
  // range.
  double BarFraction() const;
  void SetRawValue(float v) override { value = v; }
  // Clamps to [minimum, maximum] when asked; ignores changes of 0.00001 or
  // less; draws at once when drawOnChange is set.
  virtual void SetValue(float v, uint8_t clamp);

  // Binds to the window and rectangle, copies the label, sets colour and
  // kind and drawOnChange. Draws nothing.
  void Create(WindowHandle window, const Rect& rect, const char* label, uint32_t colour,
              uint32_t kind);
  // Replaces the label; draws into dc at rect when dc is given. False when
  // the text equals the label, or when there is no label afterwards.
  bool SetLabel(const char* text, DcHandle dc, const Rect& rect);
  // When drawOnChange is set, draws into a leased device context of the
  // window.
  void Redraw();
  // lastDrawTime = now + seconds * 1000.
  void SetDrawDelay(float seconds);
  // The painter, with the one-second rule first (even without a dc).
  void Draw(DcHandle dc, const Rect& rect);

  const Rect& rect() const { return rect_; }
  WindowHandle window() const { return window_; }

  uint8_t drawOnChange = 0;

 private:
  Rect rect_ = {0, 0, 0, 0};
  WindowHandle window_ = kNoWindow;
};

}  // namespace qlpack
