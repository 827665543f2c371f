// Toolkit base: start-up and the module table, the tick clock, the allocator
// and the window geometry operations on the in-memory back end.
#include "ui/toolkit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/ui/ui_fixture.h"

namespace qlpack::testing {
namespace {

using ToolkitTest = UiTest;

TEST_F(ToolkitTest, RepeatedStartOnlyCountsAndKeepsTheMainModule) {
  ToolkitEnvironment* environment = CurrentToolkitEnvironment();
  ASSERT_NE(environment, nullptr);
  // TearDown makes no call that ends the toolkit, so the count is compared with a reading taken
  // here and not with a fixed number.
  const uint32_t before = environment->reference_count;
  EXPECT_TRUE(StartToolkit(0x777000, -1));
  EXPECT_EQ(environment->reference_count, before + 1);
  // The second start-up registered nothing: the main module is the first one.
  EXPECT_EQ(ModuleInstance(MainModuleId), ws_->ProgramInstance());
  // An id without a slot reads as instance 0, so 0 can't also stand for a registered instance.
  EXPECT_EQ(ModuleInstance(12345), 0u);
}

TEST_F(ToolkitTest, ModuleTableRefusesDuplicatesAndInstanceZero) {
  // The start-up in SetUp passes this instance, so the pair is already in the table.
  EXPECT_FALSE(RegisterModule(ws_->ProgramInstance(), MainModuleId));
  EXPECT_FALSE(RegisterModule(0, 77));
  // A duplicate is the same instance and id together: (0x5000, 77) is refused the second time,
  // while (0x6000, 77) gets its own slot.
  EXPECT_TRUE(RegisterModule(0x5000, 77));
  EXPECT_FALSE(RegisterModule(0x5000, 77));
  EXPECT_TRUE(RegisterModule(0x6000, 77));  // same id, other instance
  EXPECT_EQ(ModuleInstance(77), 0x5000u);   // the first slot wins
}

TEST(TicksTest, ConvertsMillisecondsWithThe32BitWrap) {
  struct Case {
    uint32_t ms;
    uint32_t ticks;
  };
  // The count is ms * 60 / 1000 with a 32-bit product and a truncating division: 17 * 60 = 1020
  // gives 1. 71582788 * 60 = 4294967280 still fits. At 71583789 the product is 60044 modulo 2^32,
  // which gives 60. Tick counts therefore fall back to 0 after about 19.9 hours, and callers can't
  // rely on them rising.
  const Case cases[] = {
      {0, 0},
      {1000, 60},
      {17, 1},
      {71582788, 4294967},  // the last value before the product wraps
      {71582789, 0},        // 71582789 * 60 = 2^32 + 44
      {71583789, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(TicksFromMilliseconds(c.ms), c.ticks) << c.ms;
}

TEST_F(ToolkitTest, TicksReadTheWindowSystemClock) {
  ws_->SetMilliseconds(2000);
  EXPECT_EQ(Ticks(), 120u);
  // The total is converted, not the step: 2500 * 60 / 1000 = 150.
  ws_->AdvanceMilliseconds(500);
  EXPECT_EQ(Ticks(), 150u);
}

TEST(AllocatorTest, NullHandlingZeroFillAndResize) {
  // Unlike the C realloc, a null block is not a request for a new one, so a first allocation has
  // to go through ToolkitAlloc.
  EXPECT_EQ(ToolkitRealloc(nullptr, 16, true), nullptr);
  ToolkitFree(nullptr);
  EXPECT_EQ(ToolkitSize(nullptr), 0u);

  auto* block = static_cast<unsigned char*>(ToolkitAlloc(24, true));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ToolkitSize(block), 24u);
  for (size_t i = 0; i < 24; ++i) ASSERT_EQ(block[i], 0) << i;
  // The non-zero fill lets the checks below tell kept bytes from freshly zeroed ones.
  std::memset(block, 0xAB, 24);
  // The zero flag affects just the growth: bytes 0 to 23 keep 0xAB and bytes 24 to 4095 become 0.
  block = static_cast<unsigned char*>(ToolkitRealloc(block, 4096, true));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ToolkitSize(block), 4096u);
  for (size_t i = 0; i < 24; ++i) ASSERT_EQ(block[i], 0xAB) << i;  // kept
  for (size_t i = 24; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;  // new bytes zeroed
  block = static_cast<unsigned char*>(ToolkitRealloc(block, 8, false));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ToolkitSize(block), 8u);
  // Byte 7 is the last one left after shrinking to 8.
  EXPECT_EQ(block[7], 0xAB);
  ToolkitFree(block);
  // A request no platform can serve fails without touching anything.
  EXPECT_EQ(ToolkitAlloc(SIZE_MAX - 4, false), nullptr);
}

TEST_F(ToolkitTest, WindowRectOfNullIsTheScreen) {
  ws_->SetScreenSize(Extent{1024, 768});
  // Non-zero start values show that the call writes all four fields.
  Rect r{1, 2, 3, 4};
  EXPECT_TRUE(WindowRect(kNoWindow, true, &r));
  EXPECT_EQ(r, (Rect{0, 0, 1024, 768}));
  EXPECT_FALSE(WindowRect(0x999999, false, &r));  // unknown window
  // A failed call clears the output, so the screen rectangle from the call before doesn't linger.
  EXPECT_EQ(r, (Rect{0, 0, 0, 0}));
  // A null output is refused even for kNoWindow, which succeeds above.
  EXPECT_FALSE(WindowRect(kNoWindow, false, nullptr));
}

TEST_F(ToolkitTest, OuterRectIsInClientCoordinatesAndFrameSizesMatchTheMetrics) {
  const WindowHandle dialog = MakeDialog(200, 100);
  Rect client{};
  Rect outer{};
  ASSERT_TRUE(WindowRect(dialog, false, &client));
  ASSERT_TRUE(WindowRect(dialog, true, &outer));
  EXPECT_EQ(client, (Rect{0, 0, 200, 100}));
  const int32_t frame = MemoryWindowSystem::kDialogFrameWidth;
  const int32_t caption = MemoryWindowSystem::kCaptionHeight;
  // The client corner is the origin, so the outer left and top are negative. With a frame of 3 and
  // a caption of 19 this is {-3, -22, 203, 103}.
  EXPECT_EQ(outer, (Rect{-frame, -frame - caption, 200 + frame, 100 + frame}));
  int32_t l = 0, t = 0, r = 0, b = 0;
  ASSERT_TRUE(FrameSizes(dialog, &l, &t, &r, &b));
  EXPECT_EQ(l, frame);
  EXPECT_EQ(t, frame + caption);
  EXPECT_EQ(r, frame);
  EXPECT_EQ(b, frame);
  // Here kNoWindow is an error; it does not mean the screen as it does for WindowRect.
  EXPECT_FALSE(FrameSizes(kNoWindow, &l, &t, &r, &b));
}

TEST_F(ToolkitTest, ConversionsRoundTripThroughTheScreen) {
  const WindowHandle dialog = MakeDialog(200, 100);
  // MoveTopLeft places the outer corner, so the client origin lands at (40 + 3, 30 + 22) = (43,
  // 52), the offset used by the conversions below.
  ASSERT_TRUE(MoveTopLeft(dialog, Point{40, 30}));
  Point p{10, 5};
  ASSERT_TRUE(ClientToScreen(dialog, &p));
  EXPECT_EQ(p, (Point{40 + 3 + 10, 30 + 22 + 5}));
  Rect r{0, 0, 200, 100};
  ASSERT_TRUE(ClientToScreenRect(dialog, &r));
  EXPECT_EQ(r, (Rect{43, 52, 243, 152}));
  ASSERT_TRUE(ScreenToClientRect(dialog, &r));
  EXPECT_EQ(r, (Rect{0, 0, 200, 100}));
  EXPECT_FALSE(ClientToScreen(kNoWindow, &p));
  EXPECT_FALSE(ScreenToClientRect(dialog, nullptr));
}

TEST_F(ToolkitTest, SetClientSizeGivesExactlyTheSizeAndKeepsTheCorner) {
  // A dialog made with a different size, then moved somewhere.
  const WindowHandle dialog = manager_->CreateDialogWindow(kNoWindow, 70, 90, 120, 40, 2);
  ASSERT_NE(dialog, kNoWindow);
  Rect before{};
  ASSERT_TRUE(ws_->OuterRect(dialog, &before));
  EXPECT_EQ(before.left, 70);
  EXPECT_EQ(before.top, 90);
  ASSERT_TRUE(SetClientSize(dialog, 500, 135));
  Rect client{};
  Rect after{};
  ASSERT_TRUE(WindowRect(dialog, false, &client));
  ASSERT_TRUE(ws_->OuterRect(dialog, &after));
  // The size excludes the frame: the outer rectangle becomes 500 + 6 by 135 + 25, and its right
  // and bottom edges do the moving.
  EXPECT_EQ(client, (Rect{0, 0, 500, 135}));
  EXPECT_EQ(after.left, 70);
  EXPECT_EQ(after.top, 90);
  EXPECT_FALSE(SetClientSize(kNoWindow, 1, 1));
}

TEST_F(ToolkitTest, CenterWindowOnTheScreenAndOnAReference) {
  ws_->SetScreenSize(Extent{800, 600});
  // 501 pixels wide outside: a frame-less dialog (style 0) of client 501.
  const WindowHandle dialog = manager_->CreateDialogWindow(kNoWindow, 0, 0, 501, 101, 0);
  // The two halves are truncated separately: 800 / 2 - 501 / 2 = 400 - 250 = 150, where (800 -
  // 501) / 2 would give 149.
  ASSERT_TRUE(CenterWindow(dialog, kNoWindow));
  Rect outer{};
  ASSERT_TRUE(ws_->OuterRect(dialog, &outer));
  EXPECT_EQ(outer.left, 150);  // 400 - 250
  EXPECT_EQ(outer.top, 250);   // 300 - 50
  EXPECT_EQ(outer.right - outer.left, 501);

  const WindowHandle reference = manager_->CreateDialogWindow(kNoWindow, 100, 100, 301, 201, 0);
  const WindowHandle small = manager_->CreateDialogWindow(kNoWindow, 0, 0, 51, 21, 0);
  // The reference centre is (100 + 150, 100 + 100) = (250, 200); taking off half of 51 by 21 puts
  // the corner at (225, 190).
  ASSERT_TRUE(CenterWindow(small, reference));
  ASSERT_TRUE(ws_->OuterRect(small, &outer));
  EXPECT_EQ(outer, (Rect{100 + 150 - 25, 100 + 100 - 10, 100 + 150 - 25 + 51,
                         100 + 100 - 10 + 21}));
  EXPECT_FALSE(CenterWindow(kNoWindow, kNoWindow));
}

TEST_F(ToolkitTest, StateOperationsIgnoreNullWindows) {
  EXPECT_FALSE(Show(kNoWindow));
  EXPECT_FALSE(Update(kNoWindow));
  EXPECT_FALSE(Invalidate(kNoWindow));
  EXPECT_FALSE(Enable(kNoWindow));
  EXPECT_FALSE(Disable(kNoWindow));
  EXPECT_FALSE(IsEnabled(kNoWindow));
  EXPECT_FALSE(SetTitle(kNoWindow, "x"));
  EXPECT_EQ(InstanceOf(kNoWindow), 0u);
  EXPECT_FALSE(SetBackgroundColour(kNoWindow, 1, 2, 3));

  const WindowHandle dialog = MakeDialog();
  // Null text is refused even for a valid window.
  EXPECT_FALSE(SetTitle(dialog, nullptr));
  EXPECT_TRUE(SetTitle(dialog, "Compression Status"));
  EXPECT_EQ(TextOf(dialog), "Compression Status");
  EXPECT_TRUE(Disable(dialog));
  EXPECT_FALSE(IsEnabled(dialog));
  EXPECT_TRUE(Enable(dialog));
  EXPECT_TRUE(IsEnabled(dialog));
  EXPECT_EQ(InstanceOf(dialog), ws_->ProgramInstance());
}

TEST_F(ToolkitTest, BackgroundColourPaintsTheDialog) {
  const WindowHandle dialog = MakeDialog(40, 20);
  EXPECT_TRUE(SetBackgroundColour(dialog, 0x10, 0x20, 0x30));
  ASSERT_TRUE(Show(dialog));
  // Drops whatever showing the dialog drew, so the count below covers Update alone.
  ws_->ClearDrawCalls();
  ASSERT_TRUE(Update(dialog));
  // No handler is registered, so only the background erase draws.
  ASSERT_EQ(ws_->draw_calls().size(), 1u);
  EXPECT_EQ(ws_->draw_calls()[0].kind, DrawCall::Kind::kErase);
  EXPECT_EQ(ws_->draw_calls()[0].rect, (Rect{0, 0, 40, 20}));
  // (39, 19) is the last pixel inside the 40 by 20 client area, so the erase reaches the far
  // corner.
  EXPECT_EQ(ws_->PixelAt(dialog, 39, 19), MakeColourWord(0x10, 0x20, 0x30));
}

}  // namespace
}  // namespace qlpack::testing
