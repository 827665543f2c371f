// Text fit to print on a terminal: the bytes that would steer it (those
// below 0x20, and 0x7F) are written as \xNN, so that a name from an archive,
// a folder or a component library cannot move the cursor, clear the screen
// or end a line. It changes nothing else and knows no encoding: other bytes
// pass as they are. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlpack {

// Flags of PrintableText.
inline constexpr unsigned kPrintKeepLineBreaks = 1;   // '\n' stays a line break
inline constexpr unsigned kPrintEscapeBackslash = 2;  // '\\' is written as \x5C, so
                                                      // that every \x in the output
                                                      // stands for one escaped byte

// `text` with its steering bytes escaped, read up to its NUL or `limit`
// bytes, whichever comes first (a name read from a damaged directory may
// lack its NUL). `flags` is a combination of the kPrint... flags above.
[[nodiscard]] std::string PrintableText(const char* text, unsigned flags = 0,
                                        size_t limit = SIZE_MAX);

// A name to print: steering bytes and the backslash escaped.
[[nodiscard]] inline std::string PrintableName(const char* name, size_t limit = SIZE_MAX) {
  return PrintableText(name, kPrintEscapeBackslash, limit);
}

// As PrintableText, into `out` (`capacity` bytes, NUL included), for
// messages that must not allocate: the text stops before the first byte
// whose printed form would not fit whole, so an escape is never cut. Never
// writes outside `out`; writes nothing when `capacity` is 0. Room for
// 4 * length + 1 bytes always holds the whole text.
void PrintableTextInto(char* out, size_t capacity, const char* text, unsigned flags = 0,
                       size_t limit = SIZE_MAX);

// PrintableName into a buffer, as PrintableTextInto.
inline void PrintableNameInto(char* out, size_t capacity, const char* name,
                              size_t limit = SIZE_MAX) {
  PrintableTextInto(out, capacity, name, kPrintEscapeBackslash, limit);
}

}  // namespace qlpack
