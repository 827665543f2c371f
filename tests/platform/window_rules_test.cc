// The window rules every back end shares: where text lines break and which
// characters it shows, and which character a key types. Measured with fixed
// widths here; the shared window suite checks them through both back ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text_layout.h"
#include "platform/window_keys.h"
#include "platform/window_system.h"

namespace qlpack {
namespace {

int32_t EightPixelsEach(const char*, size_t n) { return static_cast<int32_t>(n) * 8; }

TEST(TextLayoutTest, LinesBreakBetweenWordsAndMnemonicsAreHidden) {
  struct Case {
    const char* text;
    uint32_t flags;
    int32_t width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 0, 40, {""}},
      {"one\ntwo\r\n", 0, 40, {"one", "two", ""}},
      {"twelve chars", kTextWordBreak, 40, {"twelve", "chars"}},  // a long word stays whole
      {"ab cd ef", kTextWordBreak, 40, {"ab cd", "ef"}},
      {"ab   cd", kTextWordBreak, 16, {"ab", "cd"}},  // spaces at the break go
      {"ab cd ef", 0, 16, {"ab cd ef"}},           // no word break: one line
      {"a\nb c", kTextSingleLine | kTextWordBreak, 8, {"a b c"}},
      {"&Yes && &No", 0, 400, {"Yes & No"}},
      {"&Yes", kTextNoPrefix, 400, {"&Yes"}},
  };
  for (const Case& c : cases) {
    const std::string shown = text_layout::ShownText(c.text, std::strlen(c.text), c.flags);
    EXPECT_EQ(text_layout::LayOutLines(shown, c.flags, c.width, EightPixelsEach), c.lines)
        << '"' << c.text << '"';
  }
}

TEST(KeyTranslationTest, KeysTypeTheirCharactersAndRecordedOnesWin) {
  struct Case {
    uint32_t key;
    bool shift;
    bool caps;
    uint32_t character;  // 0: none
  };
  const Case cases[] = {
      {'A', false, false, 'a'},       {'A', true, false, 'A'},     {'A', false, true, 'A'},
      {'A', true, true, 'a'},         {'7', true, false, '7'},     {',', false, false, ','},
      {'/', false, false, '/'},       {kKeyReturn, false, false, '\r'},
      {kKeySpace, false, false, ' '}, {kKeyShift, true, false, 0}, {kKeyDelete, false, false, 0},
      {kKeyLeft, false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_keys::KeyCharacter(c.key, c.shift, c.caps), c.character) << c.key;
  }
  // A back end that read the key records the character typed and the Shift
  // state at the time; both win over the state asked later.
  WindowMessage character{};
  const WindowMessage typed{1, kMsgKeyDown, '1', 1 | '!' << window_keys::kCharShift};
  ASSERT_TRUE(window_keys::CharacterMessage(typed, false, false, &character));
  EXPECT_EQ(character.first, uintptr_t{'!'});
  EXPECT_EQ(character.second, uintptr_t{1});
  const WindowMessage shifted{1, kMsgSystemKeyDown, 'B',
                              1 | window_keys::kFlagsKnown | window_keys::kShiftHeld};
  ASSERT_TRUE(window_keys::CharacterMessage(shifted, false, false, &character));
  EXPECT_EQ(character.number, uint32_t{kMsgSystemChar});
  EXPECT_EQ(character.first, uintptr_t{'B'});
  const WindowMessage unshifted{1, kMsgKeyDown, 'B', 1 | window_keys::kFlagsKnown};
  ASSERT_TRUE(window_keys::CharacterMessage(unshifted, true, false, &character));
  EXPECT_EQ(character.first, uintptr_t{'b'});
  EXPECT_FALSE(window_keys::CharacterMessage(WindowMessage{1, kMsgKeyUp, 'B', 1}, false, false,
                                             &character));
}

}  // namespace
}  // namespace qlpack
