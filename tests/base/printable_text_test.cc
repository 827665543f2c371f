/*
 * Checks the conversion of untrusted text into a form that can be shown, where control bytes
 * become a backslash, an x and two uppercase hex digits. The string form and the fixed-buffer form
 * must agree whenever the buffer is large enough. When it is not, the buffer form drops a whole
 * character or escape and still ends the text with a NUL.
 */
#include "base/printable_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qlpack {
namespace {

TEST(PrintableTextTest, EscapesWhatWouldSteerATerminal) {
  struct Case {
    const char* text;
    unsigned flags;
    // The most source bytes to read; with SIZE_MAX the NUL alone ends the text.
    size_t limit;
    const char* shown;
  };
  const Case cases[] = {
      {"plain name.dat", 0, SIZE_MAX, "plain name.dat"},
      {"\x1b[2Jclear", 0, SIZE_MAX, "\\x1B[2Jclear"},
      {"a\r\nb\x7f", 0, SIZE_MAX, "a\\x0D\\x0Ab\\x7F"},
      {"a\nb", kPrintKeepLineBreaks, SIZE_MAX, "a\nb"},
      {"a\\x41", 0, SIZE_MAX, "a\\x41"},
      {"a\\x41", kPrintEscapeBackslash, SIZE_MAX, "a\\x5Cx41"},
      {"\xe4\xf6 8-bit", 0, SIZE_MAX, "\xe4\xf6 8-bit"},
      {"cut here", 0, 3, "cut"},  // a name field without its NUL
      {"", 0, SIZE_MAX, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableText(c.text, c.flags, c.limit), c.shown) << c.text;
    char buffer[64];
    PrintableTextInto(buffer, sizeof buffer, c.text, c.flags, c.limit);
    EXPECT_STREQ(buffer, c.shown) << "into a buffer: " << c.text;
  }
  // The name form escapes the backslash without being given a flag, and the limit of 3 stops
  // before the control byte.
  EXPECT_EQ(PrintableName("x\\y\x01", 3), "x\\x5Cy");
}

TEST(PrintableTextTest, BufferFormStopsBeforeWhatDoesNotFitWhole) {
  struct Case {
    const char* text;
    size_t capacity;
    const char* shown;
  };
  // Capacity counts the NUL: an escape takes 4 characters, so it needs 5 bytes, and the '[' after
  // it needs a sixth.
  const Case cases[] = {
      {"\x1b[2J", 6, "\\x1B["},
      {"\x1b[2J", 5, "\\x1B"},
      {"\x1b[2J", 4, ""},  // no half escape
      {"ab\x07", 6, "ab"},
      {"abc", 3, "ab"},
      {"abc", 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler shows any write past the stated capacity.
    std::memset(buffer, '#', sizeof buffer);
    PrintableNameInto(buffer, c.capacity, c.text);
    EXPECT_STREQ(buffer, c.shown) << c.text << " in " << c.capacity;
    for (size_t i = c.capacity; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
  }
  char untouched = '#';
  // With capacity 0 there is no room even for the NUL, so nothing may be written.
  PrintableNameInto(&untouched, 0, "abc");
  EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace qlpack
