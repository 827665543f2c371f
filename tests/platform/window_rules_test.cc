// The window rules every back end shares: the window tree's owners, order and
// visibility, where text lines break and which characters it shows, and which
// character a key types. Measured with fixed
// widths here; the shared window suite checks them through both back ends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_layout.h"
#include "platform/window_keys.h"
#include "platform/window_system.h"
#include "platform/window_tree.h"

namespace qlpack {
namespace {

// A tree of an owner dialog with three controls (two overlapping, one lying
// on another control) and a dialog it owns.
class WindowTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(kOwner, WindowKind::kDialog, kNoWindow, Rect{0, 0, 0, 0});
    Add(kLower, WindowKind::kButton, kOwner, Rect{0, 0, 50, 20});
    Add(kUpper, WindowKind::kList, kOwner, Rect{40, 0, 90, 20});
    Add(kOwned, WindowKind::kDialog, kOwner, Rect{0, 0, 0, 0});
    Add(kNested, WindowKind::kStatic, kUpper, Rect{0, 0, 5, 5});
  }
  WindowNode* Add(WindowHandle handle, WindowKind kind, WindowHandle parent, Rect place) {
    auto node = std::make_unique<WindowNode>();
    node->handle = handle;
    node->kind = kind;
    node->parent = parent;
    node->place = place;
    node->visible = true;
    node->style = kind == WindowKind::kDialog ? 0 : window_style::kTabStop;
    WindowNode* raw = node.get();
    tree_.Add(std::move(node));
    return raw;
  }

  static constexpr WindowHandle kOwner = 10, kLower = 11, kUpper = 12, kOwned = 13, kNested = 14;
  WindowTree tree_;
};

TEST_F(WindowTreeTest, OwnedDialogsStandApartAndLaterControlsLieOnTop) {
  EXPECT_TRUE(tree_.IsInside(kNested, kOwner));
  EXPECT_FALSE(tree_.IsInside(kOwned, kOwner));
  EXPECT_EQ(tree_.DialogOf(kNested)->handle, kOwner);
  EXPECT_EQ(tree_.ControlAt(kOwner, 45, 10)->handle, kUpper);  // the overlap
  EXPECT_EQ(tree_.ControlAt(kOwner, 10, 10)->handle, kLower);
  EXPECT_EQ(tree_.ControlAt(kOwner, 95, 10), nullptr);
  EXPECT_EQ(tree_.DestructionOrder(kOwner),
            (std::vector<WindowHandle>{kOwned, kOwner, kLower, kUpper, kNested}));

  // Shown and taking input look up to the dialog and no further.
  tree_.Find(kUpper)->visible = false;
  EXPECT_FALSE(tree_.IsShown(kNested));
  EXPECT_EQ(tree_.ControlAt(kOwner, 45, 10)->handle, kLower);
  EXPECT_EQ(tree_.TabStops(kOwner), (std::vector<WindowHandle>{kLower}));
  tree_.Find(kOwner)->enabled = false;
  EXPECT_FALSE(tree_.TakesInput(kLower));
  EXPECT_TRUE(tree_.TakesInput(kOwned));
  tree_.Find(kOwner)->visible = false;
  EXPECT_TRUE(tree_.IsShown(kOwned));

  // Focus on show: kept inside, else the first tab stop, else the dialog.
  EXPECT_EQ(tree_.FocusOnShow(kOwner, kLower), kLower);
  EXPECT_EQ(tree_.FocusOnShow(kOwner, kOwned), kLower);
  EXPECT_EQ(tree_.FocusOnShow(kOwned, kLower), kOwned);
}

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
