// What the files of the in-memory back end share and nothing else includes:
// the records of windows, device contexts and drawing objects, and the fixed
// frame metrics. Threading: as the back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory_window_system_back_end.h"
#include "platform/window_system_shared.h"
#include "platform/window_tree.h"

namespace qlpack {
namespace memory_back_end {

inline constexpr ColourWord kWhite = 0x00FFFFFFu;
inline constexpr ColourWord kBlack = 0;
inline constexpr size_t kMaxListItems = 32767;

inline bool IsMouseMessage(uint32_t m) { return m >= kMsgLeftDown && m <= kMsgMouseMove; }
inline bool IsKeyMessage(uint32_t m) { return m >= kMsgKeyDown && m <= kMsgSystemKeyUp; }

using window_shared::CopyText;
using window_shared::Intersect;
using window_shared::IsEmptyRect;
using window_shared::Union;

// Frame insets for a style word: left, top, right, bottom.
inline Rect Insets(uint32_t style) {
  int32_t frame = 0;
  if ((style & window_style::kDialogFrame) != 0) {
    frame = MemoryWindowBackEnd::kDialogFrameWidth;
  } else if ((style & window_style::kBorder) != 0) {
    frame = MemoryWindowBackEnd::kBorderWidth;
  }
  if ((style & window_style::kChild) == 0 && (style & window_style::kSizingFrame) != 0) {
    frame += MemoryWindowBackEnd::kSizingFrameWidth;
  }
  const bool caption = (style & window_style::kCaption) == window_style::kCaption;
  return Rect{frame, frame + (caption ? MemoryWindowBackEnd::kCaptionHeight : 0), frame, frame};
}

}  // namespace memory_back_end

// A window: the shared record (window_tree.h; `place` is the outer rectangle
// in screen coordinates for dialogs) with the list selection and the canvas
// of the client area.
struct MemoryWindowBackEnd::Window final : WindowNode {
  std::vector<bool> selected;  // list boxes
  int32_t canvas_width = 0;
  int32_t canvas_height = 0;
  std::vector<ColourWord> pixels;
};

struct MemoryWindowBackEnd::Dc {
  DcHandle handle = kNoDc;
  WindowHandle window = kNoWindow;
  bool paint = false;
  GdiHandle brush = kNoObject;
  GdiHandle pen = kNoObject;
  GdiHandle font = kNoObject;
  ColourWord text_colour = memory_back_end::kBlack;
  bool transparent = false;
  Point position = {0, 0};
  Rect clip = {0, 0, 0, 0};
};

struct MemoryWindowBackEnd::Object {
  enum class Kind : uint8_t { kBrush, kPen, kFont };
  Kind kind = Kind::kBrush;
  bool stock = false;
  ColourWord colour = memory_back_end::kBlack;
  int32_t width = 1;
  FontRequest font{};
};

}  // namespace qlpack
