/*
 * Checks a string that keeps its characters in one growing block: how large the block gets, how
 * text is cut, replaced, filled and formatted, and which requests are refused. Most tests carry
 * one string through a chain of calls, so a later expectation depends on the text and capacity
 * left by the earlier ones. Capacity counts the terminator and Length does not.
 */
#include "base/heap_string.h"

#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

namespace qlpack {
namespace {

TEST(HeapStringTest, GrowthRule) {
  HeapString s;
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);
  EXPECT_STREQ(s.CStr(), "");
  // A count of -1 takes the text up to its terminator. The first block is exact, 3 characters plus
  // the terminator; the next append needs 5 and so makes it grow.
  ASSERT_TRUE(s.Append("abc", -1));
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Capacity(), 4u);
  ASSERT_TRUE(s.Append("defg", 1));
  EXPECT_STREQ(s.CStr(), "abcd");
  EXPECT_EQ(s.Capacity(), 9u);  // twice the old size, plus the terminator
  // Clear gives up the block as well as the text, so Chars turns null, while CStr on a string
  // without a block still yields an empty text.
  s.Clear();
  EXPECT_EQ(s.Capacity(), 0u);
  EXPECT_EQ(s.Chars(), nullptr);
}

TEST(HeapStringTest, AssignmentKeepsALargerBlock) {
  HeapString s;
  ASSERT_TRUE(s.SetText(std::string(100, 'x').c_str(), -1, 0));
  ASSERT_EQ(s.Capacity(), 101u);
  ASSERT_TRUE(s.SetText("abc", -1, 0));
  EXPECT_STREQ(s.CStr(), "abc");
  EXPECT_EQ(s.Capacity(), 101u);
}

TEST(HeapStringTest, SetTextCutsAndReplaces) {
  // The first `offset` characters stay and `count` characters of the text follow, ending the
  // string there: "abcd" with "xyz", count 2 and offset 1 keeps "a" and adds "xy". A count of 0
  // therefore cuts at the offset, and the text may then be null.
  struct Case { const char* start; const char* text; int32_t count; uint32_t offset; const char* result; };
  const Case cases[] = {
      {"abcd", nullptr, 0, 2, "ab"},
      {"abcd", "xyz", 0, 1, "a"},
      {"abcd", "xyz", -1, 4, "abcdxyz"},
      {"abcd", "xyz", 2, 1, "axy"},
      {"abcd", "", -1, 0, ""},
      {"", "q", -1, 0, "q"},
  };
  for (const Case& c : cases) {
    HeapString s;
    ASSERT_TRUE(s.SetText(c.start, -1, 0));
    EXPECT_TRUE(s.SetText(c.text, c.count, c.offset)) << c.start << " @" << c.offset;
    EXPECT_STREQ(s.CStr(), c.result) << c.start << " @" << c.offset;
    EXPECT_EQ(s.Length(), std::string(c.result).size());
  }
}

TEST(HeapStringTest, SourcesInsideTheString) {
  HeapString s;
  ASSERT_TRUE(s.SetText("hello", -1, 0));
  ASSERT_TRUE(s.SetFrom(s, s.Length()));
  EXPECT_STREQ(s.CStr(), "hellohello");
  // The source lies in the string's own block, which may have to grow from 10 to 20 characters
  // during the call, so the source must survive a move of that block.
  ASSERT_TRUE(s.Append(s.CStr(), -1));
  EXPECT_STREQ(s.CStr(), "hellohellohellohello");
  // Own start at offset 0: nothing to do.
  ASSERT_TRUE(s.SetText(s.CStr(), -1, 0));
  EXPECT_STREQ(s.CStr(), "hellohellohellohello");
  // A tail of the string moved to its front.
  ASSERT_TRUE(s.SetText(s.CStr() + 15, -1, 0));
  EXPECT_STREQ(s.CStr(), "hello");
  // A middle piece appended.
  ASSERT_TRUE(s.Append(s.CStr() + 1, 3));
  EXPECT_STREQ(s.CStr(), "helloell");
  // Own start with a shorter count keeps only that many characters.
  ASSERT_TRUE(s.SetText(s.CStr(), 2, 0));
  EXPECT_STREQ(s.CStr(), "he");
}

TEST(HeapStringTest, FillAndSwap) {
  HeapString a;
  ASSERT_TRUE(a.SetText("abcdef", -1, 0));
  ASSERT_TRUE(a.Fill('-', 0, 1));
  EXPECT_STREQ(a.CStr(), "abcdef");  // count 0 does nothing at all
  // Offset 1 keeps "a" and two fill characters end the string, dropping the rest of "abcdef". A
  // count of 0 differs from SetText, where it cuts.
  ASSERT_TRUE(a.Fill('-', 2, 1));
  EXPECT_STREQ(a.CStr(), "a--");
  ASSERT_TRUE(a.Fill('z', 10, 3));
  EXPECT_STREQ(a.CStr(), "a--zzzzzzzzzz");

  HeapString b;
  a.Swap(b);
  EXPECT_STREQ(a.CStr(), "");
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_STREQ(b.CStr(), "a--zzzzzzzzzz");

  HeapString moved(std::move(b));
  EXPECT_STREQ(moved.CStr(), "a--zzzzzzzzzz");
  EXPECT_EQ(b.Capacity(), 0u);
}

TEST(HeapStringTest, SetCapacityCutsOrEmpties) {
  HeapString s;
  ASSERT_TRUE(s.SetText("abcdef", -1, 0));
  ASSERT_TRUE(s.SetCapacity(3, true));
  EXPECT_STREQ(s.CStr(), "abc");
  EXPECT_EQ(s.Capacity(), 4u);
  // Without the keep flag the text is dropped. The argument leaves out the terminator, hence a
  // capacity of 11 for 10.
  ASSERT_TRUE(s.SetCapacity(10, false));
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_EQ(s.Capacity(), 11u);
  // Sizes beyond the 29-bit field are refused without touching the string.
  ASSERT_TRUE(s.SetText("keep", -1, 0));
  EXPECT_FALSE(s.SetCapacity(HeapString::kCapacityLimit, true));
  EXPECT_FALSE(s.Reserve(0xFFFFFFFFu, true));
  EXPECT_STREQ(s.CStr(), "keep");
  EXPECT_EQ(s.Capacity(), 11u);
}

// Formats through the va_list entry points, so that a null format can be
// passed without the compiler's format checks stepping in.
bool FormatThrough(HeapString* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = s->FormatV(format, args);
  va_end(args);
  return ok;
}

bool AppendFormatThrough(HeapString* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = s->AppendFormatV(format, args);
  va_end(args);
  return ok;
}

TEST(HeapStringTest, FormatLimits) {
  HeapString s;
  ASSERT_TRUE(s.Format("%d-%s", -5, "x"));
  EXPECT_STREQ(s.CStr(), "-5-x");
  ASSERT_TRUE(s.AppendFormat("[%03u]", 7u));
  EXPECT_STREQ(s.CStr(), "-5-x[007]");
  // Format starts at position 0 even when the block is already large.
  ASSERT_TRUE(s.Format("%s", "y"));
  EXPECT_STREQ(s.CStr(), "y");

  std::string piece1023(1023, 'a');
  ASSERT_TRUE(s.Format("%s", piece1023.c_str()));
  EXPECT_EQ(s.Length(), 1023u);
  // The limit of 1023 characters holds for the piece formatted by one call, not for the whole
  // string, which reaches 2046 here.
  ASSERT_TRUE(s.AppendFormat("%s", piece1023.c_str()));
  EXPECT_EQ(s.Length(), 2046u);

  std::string piece1500(1500, 'b');
  EXPECT_FALSE(s.Format("%s", piece1500.c_str()));
  // After a failed Format only the length is bounded, so the text is set afresh before the next
  // check. A failed AppendFormat keeps the old text.
  EXPECT_LE(s.Length(), 1023u);
  ASSERT_TRUE(s.SetText("head", -1, 0));
  EXPECT_FALSE(s.AppendFormat("%s", std::string(1024, 'c').c_str()));
  EXPECT_STREQ(s.CStr(), "head");

  EXPECT_FALSE(FormatThrough(&s, nullptr, 1));
  EXPECT_FALSE(AppendFormatThrough(&s, nullptr, 1));
  EXPECT_STREQ(s.CStr(), "head");
}

TEST(HeapStringTest, IsSpace) {
  for (char c : {' ', '\r', '\n', '\t'}) EXPECT_TRUE(IsSpace(c)) << int(c);
  // Vertical tab and form feed are not blanks here, unlike in the standard isspace.
  for (char c : {'\v', '\f', 'a', '\0', '='}) EXPECT_FALSE(IsSpace(c)) << int(c);
}

}  // namespace
}  // namespace qlpack
