// Escaping of the bytes that would steer a terminal; see printable_text.h.
#include "base/printable_text.h"

#include <cstdio>

namespace qlpack {

std::string PrintableText(const char* text, unsigned flags, size_t limit) {
  std::string out;
  for (size_t i = 0; i < limit && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool steering = (c < 0x20 && !(c == '\n' && (flags & kPrintKeepLineBreaks) != 0)) ||
                          c == 0x7F || (c == '\\' && (flags & kPrintEscapeBackslash) != 0);
    if (steering) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qlpack
