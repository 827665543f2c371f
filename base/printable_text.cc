// Escaping of the bytes that would steer a terminal; see printable_text.h.
#include "base/printable_text.h"

#include <cstdio>
#include <cstring>

namespace qlpack {

namespace {

// Writes byte `c` as it is printed into `out` (room for 4 bytes, no NUL)
// and returns how many bytes that took: 1, or 4 for an escape.
size_t PrintByte(unsigned char c, unsigned flags, char* out) {
  const bool steering = (c < 0x20 && !(c == '\n' && (flags & kPrintKeepLineBreaks) != 0)) ||
                        c == 0x7F || (c == '\\' && (flags & kPrintEscapeBackslash) != 0);
  if (!steering) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
  std::memcpy(out, escaped, 4);
  return 4;
}

}  // namespace

std::string PrintableText(const char* text, unsigned flags, size_t limit) {
  std::string out;
  char piece[4];
  for (size_t i = 0; i < limit && text[i] != '\0'; ++i) {
    out.append(piece, PrintByte(static_cast<unsigned char>(text[i]), flags, piece));
  }
  return out;
}

void PrintableTextInto(char* out, size_t capacity, const char* text, unsigned flags,
                       size_t limit) {
  if (capacity == 0) return;
  size_t n = 0;
  char piece[4];
  for (size_t i = 0; i < limit && text[i] != '\0'; ++i) {
    const size_t length = PrintByte(static_cast<unsigned char>(text[i]), flags, piece);
    if (n + length >= capacity) break;  // never half an escape
    std::memcpy(out + n, piece, length);
    n += length;
  }
  out[n] = '\0';
}

}  // namespace qlpack
