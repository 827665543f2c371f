// The drawing layer: DcLease borrows a window's device context for one
// drawing job; DrawingContext wraps a device context with one current colour
// (text colour, fill brush and line pen at once), a pen width, a horizontal
// text alignment, a font by face, points and weight factor, and line-fitted
// text; PenObject, BrushObject and FontObject own their drawing objects and put
// back what was selected before them. Immediate drawing only, no buffers.
// Threading: user-interface thread only; all objects live within one paint.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window_system.h"

namespace qlpack {

// Borrows the client-area device context of a window; gives it back when it
// ends. dc() is kNoDc when the window system has none to give.
class DcLease {
 public:
  explicit DcLease(WindowHandle window);
  ~DcLease();
  DcLease(const DcLease&) = delete;
  DcLease& operator=(const DcLease&) = delete;

  DcHandle dc() const { return dc_; }
  WindowHandle window() const { return window_; }

 private:
  WindowHandle window_;
  DcHandle dc_;
};

// The base of the three drawing-object wrappers: owns `handle`, and when it
// has a device context selects `previous` back into it on destruction.
// Allocated in toolkit memory.
class GdiObject {
 public:
  virtual ~GdiObject();
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

  bool valid() const { return valid_ != 0; }
  DcHandle dc() const { return dc_; }
  GdiHandle handle() const { return handle_; }
  GdiHandle previous() const { return previous_; }

 protected:
  GdiObject() = default;
  // Selects handle_ into dc_ (when both exist), remembering the previous one.
  void Select();

  uint8_t valid_ = 0;
  DcHandle dc_ = kNoDc;
  GdiHandle handle_ = kNoObject;
  GdiHandle previous_ = kNoObject;
  bool stock_ = false;  // handle_ is a stock object: never deleted
};

// A solid brush of `colour` selected into dc (the stock black brush when the
// brush cannot be created).
class BrushObject final : public GdiObject {
 public:
  BrushObject(DcHandle dc, ColourWord colour);
  ~BrushObject() override;
};

// A solid pen (the stock black pen on failure).
class PenObject final : public GdiObject {
 public:
  PenObject(DcHandle dc, int32_t width, ColourWord colour);
  ~PenObject() override;
};

// A font by face, point size and weight factor. On failure, with a device
// context, the object holds the stock system font without selecting it.
class FontObject final : public GdiObject {
 public:
  FontObject(DcHandle dc, const char* face, int32_t points, float weightFactor, int32_t width,
             int32_t angle, uint8_t italic, uint8_t underline, uint8_t strikeout,
             uint32_t charset);
  ~FontObject() override;

  // What was asked of the window system (for tests).
  const FontRequest& request() const { return request_; }

 private:
  FontRequest request_{};
};

// The font height for `points` at `dots_per_inch`: -round(points * dpi / 72).
int32_t FontHeightForPoints(int32_t points, int32_t dots_per_inch);
// 100 - trunc(weightFactor * -800.0): 0.1 gives 180, 0.5 gives 500.
int32_t FontWeightForFactor(float weightFactor);
// MulDiv: a * b / c rounded to nearest in 64-bit arithmetic; -1 when c is 0.
int32_t MultiplyDivide(int32_t a, int32_t b, int32_t c);

// A device context with drawing state. The device context is borrowed.
// Invariants: (1) brush_, pen_ and font_ are each null or the object last
// selected of its kind; (2) destroying the context destroys brush, then pen,
// then font, so the device context ends with the objects it had before.
class DrawingContext {
 public:
  // Attaches and sets the colour to black.
  explicit DrawingContext(DcHandle dc);
  ~DrawingContext();
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;

  // True when a brush and a pen exist afterwards.
  bool SetColour(uint8_t red, uint8_t green, uint8_t blue);
  bool SetPenWidth(int32_t width);
  // 0 left, 1 centre, 2 right.
  bool SetTextAlign(int32_t hAlign);
  // True when a font object exists afterwards.
  bool SetFont(const char* face, int32_t points, float weightFactor, int32_t width,
               int32_t angle, uint8_t italic, uint8_t underline, uint8_t strikeout,
               uint32_t charset);
  // Nonzero when filled; 0 without a brush or for a null rect.
  int32_t FillRect(const Rect* rect);
  // Outlines the outermost pixels of the rectangle with the current pen.
  bool FrameRect(const Rect& rect);
  bool MoveTo(int32_t x, int32_t y);
  bool LineTo(int32_t x, int32_t y);
  // Draws the text into the rectangle, broken at the last character that
  // fits, line after line downward until the rectangle is full.
  void DrawText(const Rect& rect, const char* text);

  bool valid() const { return valid_ != 0; }
  DcHandle dc() const { return dc_; }
  WindowHandle window() const { return window_; }
  int32_t penWidth() const { return penWidth_; }
  int32_t hAlign() const { return hAlign_; }
  ColourWord colour() const { return MakeColourWord(red_, green_, blue_); }
  const BrushObject* brush() const { return brush_; }
  const PenObject* pen() const { return pen_; }
  const FontObject* font() const { return font_; }

 private:
  void RemakePen();

  uint8_t valid_ = 0;
  WindowHandle window_ = kNoWindow;
  DcHandle dc_ = kNoDc;
  uint8_t red_ = 0;
  uint8_t green_ = 0;
  uint8_t blue_ = 0;
  int32_t penWidth_ = 1;
  int32_t hAlign_ = 0;
  BrushObject* brush_ = nullptr;
  PenObject* pen_ = nullptr;
  FontObject* font_ = nullptr;
};

}  // namespace qlpack
