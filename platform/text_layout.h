// Text layout for DrawText, one rule for every window-system back end: which
// characters are shown (mnemonic markers) and where lines break. The back end
// supplies only the width of a piece of text in its font, so the in-memory
// back end's fixed metrics give fixed, predictable lines and the X11 back end
// the same breaks its real fonts call for. No drawing. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qlpack::text_layout {

// The width in pixels of text[0, length) in the font being laid out.
using WidthOf = std::function<int32_t(const char* text, size_t length)>;

// The characters DrawText shows: without kTextNoPrefix a single '&' marks a
// mnemonic and is not shown, and "&&" shows one '&'.
std::string ShownText(const char* text, size_t length, uint32_t flags);

// The lines of `shown` in a rectangle `max_width` pixels wide:
// - kTextSingleLine: one line, with line breaks shown as spaces;
// - otherwise one line per '\n' (a '\r' before it dropped), and with
//   kTextWordBreak a line wider than the rectangle breaks after the spaces
//   between words, the spaces at a break dropped; a word wider than the
//   rectangle stays whole on its own line.
// Always at least one line (an empty text is one empty line).
std::vector<std::string> LayOutLines(const std::string& shown, uint32_t flags, int32_t max_width,
                                     const WidthOf& width_of);

}  // namespace qlpack::text_layout
