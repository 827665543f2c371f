// Push buttons, static texts and list boxes on the in-memory window system.
#include "ui/controls.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace qlpack::testing {
namespace {

using ControlsTest = UiTest;

TEST_F(ControlsTest, CreatesEachClassWithItsDefaultStyleIdAndText) {
  const WindowHandle dialog = MakeDialog();
  PushButton button(dialog, 3, Rect{370, 70, 440, 95}, "Stop", 0);
  StaticText label(dialog, 2, Rect{5, 80, 300, 100}, "Overall Progress...", 0);
  ListBox list(dialog, 4, Rect{8, 23, 536, 108}, 1, 0);
  ASSERT_TRUE(button.valid());
  ASSERT_TRUE(label.valid());
  ASSERT_TRUE(list.valid());

  struct Case {
    const Control* control;
    const char* class_name;
    uint32_t style;
    int32_t id;
    const char* text;
  };
  const Case cases[] = {
      {&button, kButtonClassName, 0x50810000u, 3, "Stop"},
      {&label, kStaticClassName, 0x50000100u, 2, "Overall Progress..."},
      {&list, kListBoxClassName, 0x50B10101u | 0x800u, 4, ""},
  };
  for (const Case& c : cases) {
    const WindowHandle w = c.control->Window();
    char name[32];
    ws_->ClassName(w, name, sizeof(name));
    EXPECT_STREQ(name, c.class_name);
    EXPECT_EQ(ws_->Style(w), c.style) << c.class_name;
    EXPECT_EQ(ws_->WindowId(w), c.id);
    EXPECT_EQ(TextOf(w), c.text);
    EXPECT_EQ(ws_->Parent(w), dialog);
  }
  Rect outer{};
  ASSERT_TRUE(ws_->OuterRect(button.Window(), &outer));
  Rect expected{370, 70, 440, 95};
  ASSERT_TRUE(ClientToScreenRect(dialog, &expected));
  EXPECT_EQ(outer, expected);
  EXPECT_EQ(ws_->FindControl(dialog, 3), button.Window());
}

TEST_F(ControlsTest, AGivenStyleReplacesTheDefault) {
  const WindowHandle dialog = MakeDialog();
  PushButton ok(dialog, 1, Rect{0, 0, 70, 20}, "OK", 0x50810001);
  EXPECT_EQ(ws_->Style(ok.Window()), 0x50810001u);
  ListBox plain(dialog, 4, Rect{0, 30, 70, 60}, 0, 0);
  EXPECT_EQ(ws_->Style(plain.Window()), 0x50B10101u);
}

TEST_F(ControlsTest, NullArgumentsLeaveTheObjectInvalid) {
  const WindowHandle dialog = MakeDialog();
  PushButton no_text(dialog, 3, Rect{0, 0, 10, 10}, nullptr, 0);
  EXPECT_FALSE(no_text.valid());
  EXPECT_EQ(no_text.Window(), kNoWindow);
  EXPECT_TRUE(ws_->Children(dialog).empty());  // no window was made
  PushButton no_parent(kNoWindow, 3, Rect{0, 0, 10, 10}, "x", 0);
  EXPECT_FALSE(no_parent.valid());
  EXPECT_FALSE(no_parent.SetText("y"));
  EXPECT_FALSE(no_parent.SetId(4));

  StaticText empty(dialog, 1, Rect{0, 0, 10, 10}, nullptr, 0);
  ASSERT_TRUE(empty.valid());
  EXPECT_EQ(TextOf(empty.Window()), "");
}

TEST_F(ControlsTest, FailuresOfTheSetUpStepsMakeTheObjectInvalidButKeepTheWindow) {
  const WindowHandle dialog = MakeDialog();
  ws_->FailNext(MemoryWindowSystem::FailPoint::kCreateControl);
  StaticText not_made(dialog, 1, Rect{0, 0, 10, 10}, "a", 0);
  EXPECT_FALSE(not_made.valid());
  EXPECT_TRUE(ws_->Children(dialog).empty());

  ws_->FailNext(MemoryWindowSystem::FailPoint::kSetWindowId);
  StaticText no_id(dialog, 1, Rect{0, 0, 10, 10}, "a", 0);
  EXPECT_FALSE(no_id.valid());
  ws_->FailNext(MemoryWindowSystem::FailPoint::kSetWindowText);
  PushButton no_text(dialog, 2, Rect{0, 0, 10, 10}, "b", 0);
  EXPECT_FALSE(no_text.valid());
  EXPECT_EQ(ws_->Children(dialog).size(), 2u);
}

TEST_F(ControlsTest, SetIdOnAFreshControlSucceedsAndSetTextAcceptsNull) {
  const WindowHandle dialog = MakeDialog();
  StaticText label(dialog, 0, Rect{0, 0, 10, 10}, "a", 0);  // id 0: previous id 0 too
  ASSERT_TRUE(label.valid());
  EXPECT_TRUE(label.SetId(7));
  EXPECT_EQ(ws_->WindowId(label.Window()), 7);
  EXPECT_TRUE(label.SetText("Compressing file: /media/intro.avi"));
  EXPECT_EQ(TextOf(label.Window()), "Compressing file: /media/intro.avi");
  EXPECT_TRUE(label.SetText(nullptr));
  EXPECT_EQ(TextOf(label.Window()), "");
}

TEST_F(ControlsTest, ListBoxKeepsItemsInOrderAndRefusesNull) {
  const WindowHandle dialog = MakeDialog();
  ListBox list(dialog, 4, Rect{8, 23, 536, 108}, 1, 0);
  EXPECT_FALSE(list.AddString(nullptr));
  EXPECT_TRUE(list.AddString("/media/zeta.avi"));
  EXPECT_TRUE(list.AddString("/media/alpha.gif"));
  ASSERT_EQ(ws_->ListCount(list.Window()), 2);
  char item[64];
  ws_->ListItemText(list.Window(), 0, item, sizeof(item));
  EXPECT_STREQ(item, "/media/zeta.avi");  // not sorted
  ws_->FailNext(MemoryWindowSystem::FailPoint::kListAddString);
  EXPECT_FALSE(list.AddString("no room"));
  EXPECT_EQ(ws_->ListCount(list.Window()), 2);
}

TEST_F(ControlsTest, HorizontalExtentIsCharsTimesTheWidthOfX) {
  const WindowHandle dialog = MakeDialog();
  ListBox list(dialog, 4, Rect{8, 23, 536, 108}, 1, 0);
  EXPECT_TRUE(list.SetHorizontalExtent(260));
  EXPECT_EQ(ws_->ListHorizontalExtent(list.Window()),
            260 * MemoryWindowSystem::kSystemCharWidth);  // 2080
  EXPECT_EQ(ws_->LiveDcCount(), 0u);
  ListBox invalid(kNoWindow, 4, Rect{0, 0, 1, 1}, 0, 0);
  EXPECT_FALSE(invalid.SetHorizontalExtent(260));
  EXPECT_FALSE(invalid.AddString("x"));
}

TEST_F(ControlsTest, DeletingTheObjectLeavesTheWindowWithItsDialog) {
  const WindowHandle dialog = MakeDialog();
  auto* button = new PushButton(dialog, 1, Rect{0, 0, 70, 20}, "OK", 0);
  ASSERT_NE(button, nullptr);
  const WindowHandle window = button->Window();
  delete button;
  EXPECT_TRUE(ws_->IsWindow(window));
  EXPECT_TRUE(ws_->DestroyWindow(dialog));
  EXPECT_FALSE(ws_->IsWindow(window));
}

}  // namespace
}  // namespace qlpack::testing
