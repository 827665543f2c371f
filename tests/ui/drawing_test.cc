// Device-context leases, the drawing context and the drawing-object wrappers
// on the in-memory window system's recorded drawing.
#include "ui/drawing.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/ui_fixture.h"

namespace qlpack::testing {
namespace {

class DrawingTest : public UiTest {
 protected:
  std::vector<DrawCall> CallsOf(DrawCall::Kind kind) const {
    std::vector<DrawCall> calls;
    for (const DrawCall& c : ws_->draw_calls()) {
      if (c.kind == kind) calls.push_back(c);
    }
    return calls;
  }
};

TEST(FontRulesTest, HeightsWeightsAndRounding) {
  EXPECT_EQ(FontHeightForPoints(8, 96), -11);  // 10.67 rounds to 11
  EXPECT_EQ(FontHeightForPoints(9, 96), -12);
  EXPECT_EQ(FontHeightForPoints(8, 72), -8);
  EXPECT_EQ(FontWeightForFactor(0.1f), 180);
  EXPECT_EQ(FontWeightForFactor(0.5f), 500);
  EXPECT_EQ(FontWeightForFactor(0.0f), 100);
  struct Case {
    int32_t a, b, c, result;
  };
  const Case cases[] = {
      {8, 96, 72, 11},  {3, 1, 2, 2},     {-3, 1, 2, -2}, {5, 1, 2, 3},
      {1, 1, 3, 0},     {7, 1, 0, -1},    {-8, 96, -72, 11},
      {INT32_MAX, 2, 1, -1},  // does not fit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultiplyDivide(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
  }
}

TEST_F(DrawingTest, LeaseGivesTheContextBack) {
  const WindowHandle dialog = MakeDialog(100, 50);
  {
    DcLease lease(dialog);
    EXPECT_NE(lease.dc(), kNoDc);
    EXPECT_EQ(ws_->WindowOfDc(lease.dc()), dialog);
    EXPECT_EQ(ws_->LiveDcCount(), 1u);
  }
  EXPECT_EQ(ws_->LiveDcCount(), 0u);
  ws_->FailNext(MemoryWindowSystem::FailPoint::kGetDc);
  DcLease none(dialog);
  EXPECT_EQ(none.dc(), kNoDc);
}

TEST_F(DrawingTest, SetFontAsksForTheHeightAndWeightAtTheDevicesDpi) {
  const WindowHandle dialog = MakeDialog(100, 50);
  DcLease lease(dialog);
  DrawingContext context(lease.dc());
  ASSERT_TRUE(context.SetFont("Arial", 8, 0.1f, 0, 0, 0, 0, 0, 0));
  const FontRequest& r = context.font()->request();
  EXPECT_EQ(r.height, -11);
  EXPECT_EQ(r.weight, 180);
  EXPECT_STREQ(r.face, "Arial");
  EXPECT_EQ(r.quality, kQualityAntialiased);
  EXPECT_EQ(ws_->SelectedFont(lease.dc()), context.font()->handle());
  ASSERT_TRUE(context.SetFont("Arial", 8, 0.5f, 0, 15, 1, 0, 0, 0));
  EXPECT_EQ(context.font()->request().weight, 500);
  EXPECT_EQ(context.font()->request().escapement, 150);
  EXPECT_EQ(context.font()->request().italic, 1);
}

TEST_F(DrawingTest, ContextRestoresTheSelectionAndDeletesItsObjects) {
  const WindowHandle dialog = MakeDialog(100, 50);
  DcLease lease(dialog);
  const GdiHandle brush = ws_->SelectedBrush(lease.dc());
  const GdiHandle pen = ws_->SelectedPen(lease.dc());
  const GdiHandle font = ws_->SelectedFont(lease.dc());
  {
    DrawingContext context(lease.dc());
    EXPECT_TRUE(context.valid());
    EXPECT_EQ(context.window(), dialog);
    EXPECT_EQ(context.penWidth(), 1);
    EXPECT_EQ(context.hAlign(), 0);
    EXPECT_EQ(context.colour(), 0u);
    EXPECT_TRUE(context.SetColour(10, 20, 30));
    EXPECT_TRUE(context.SetPenWidth(3));
    EXPECT_TRUE(context.SetFont("Arial", 8, 0.1f, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(context.SetColour(40, 50, 60));
    EXPECT_TRUE(context.SetFont("Arial", 8, 0.5f, 0, 0, 0, 0, 0, 0));
    EXPECT_NE(ws_->SelectedBrush(lease.dc()), brush);
    EXPECT_EQ(ws_->LiveObjectCount(), 3u);  // one brush, one pen, one font
  }
  EXPECT_EQ(ws_->SelectedBrush(lease.dc()), brush);
  EXPECT_EQ(ws_->SelectedPen(lease.dc()), pen);
  EXPECT_EQ(ws_->SelectedFont(lease.dc()), font);
  EXPECT_EQ(ws_->LiveObjectCount(), 0u);
}

TEST_F(DrawingTest, OneColourIsTextBrushAndPen) {
  const WindowHandle dialog = MakeDialog(100, 50);
  DcLease lease(dialog);
  DrawingContext context(lease.dc());
  context.SetColour(0x11, 0x22, 0x33);
  context.SetPenWidth(2);
  const Rect box{1, 1, 5, 5};
  EXPECT_NE(context.FillRect(&box), 0);
  EXPECT_EQ(context.FillRect(nullptr), 0);
  context.MoveTo(0, 10);
  context.LineTo(20, 10);
  context.DrawText(Rect{0, 20, 100, 40}, "a");
  const ColourWord expected = MakeColourWord(0x11, 0x22, 0x33);
  ASSERT_EQ(CallsOf(DrawCall::Kind::kFill).size(), 1u);
  EXPECT_EQ(CallsOf(DrawCall::Kind::kFill)[0].colour, expected);
  ASSERT_EQ(CallsOf(DrawCall::Kind::kLine).size(), 1u);
  EXPECT_EQ(CallsOf(DrawCall::Kind::kLine)[0].colour, expected);
  EXPECT_EQ(CallsOf(DrawCall::Kind::kLine)[0].pen_width, 2);
  ASSERT_EQ(CallsOf(DrawCall::Kind::kText).size(), 1u);
  EXPECT_EQ(CallsOf(DrawCall::Kind::kText)[0].colour, expected);
  EXPECT_TRUE(CallsOf(DrawCall::Kind::kText)[0].transparent);
  EXPECT_EQ(ws_->PixelAt(dialog, 4, 4), expected);
  EXPECT_EQ(ws_->PixelAt(dialog, 5, 5), MemoryWindowSystem::kNoPixel);  // right/bottom exclusive
}

TEST_F(DrawingTest, FrameRectTouchesOnlyTheOutermostPixels) {
  const WindowHandle dialog = MakeDialog(20, 20);
  DcLease lease(dialog);
  DrawingContext context(lease.dc());
  context.SetColour(255, 0, 0);
  EXPECT_TRUE(context.FrameRect(Rect{0, 0, 10, 5}));
  const ColourWord red = MakeColourWord(255, 0, 0);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      const bool edge = (x == 0 || x == 9) && y <= 4 ? true : (y == 0 || y == 4) && x <= 9;
      EXPECT_EQ(ws_->PixelAt(dialog, x, y) == red, edge) << x << "," << y;
    }
  }
}

TEST_F(DrawingTest, DrawTextBreaksAtTheLastCharacterThatFits) {
  const WindowHandle dialog = MakeDialog(200, 100);
  DcLease lease(dialog);
  DrawingContext context(lease.dc());
  // The system font: 8 x 16 pixels per character; 10 characters per 80 pixels.
  struct Case {
    Rect rect;
    const char* text;
    int32_t align;
    std::vector<std::string> lines;
    std::vector<int32_t> tops;
    uint32_t align_flag;
  };
  const Case cases[] = {
      {{0, 0, 80, 100}, "short", 2, {"short"}, {0}, kTextRight},
      {{0, 0, 80, 100}, "twenty characters!!!", 1, {"twenty cha", "racters!!!"}, {0, 16},
       kTextCenter},
      {{0, 0, 80, 100}, "abcdefghijklmnopqrstuvwxy", 0, {"abcdefghij", "klmnopqrst", "uvwxy"},
       {0, 16, 32}, 0},
      // A rectangle lower than one line: the first line only.
      {{0, 0, 80, 10}, "twenty characters!!!", 0, {"twenty cha"}, {0}, 0},
      // Lines run until the top passes the bottom: the second line starts
      // exactly at the bottom and is still drawn (clipped), the third not.
      {{0, 0, 80, 16}, "abcdefghijklmnopqrstuvwxy", 0, {"abcdefghij", "klmnopqrst"}, {0, 16}, 0},
  };
  for (const Case& c : cases) {
    ws_->ClearDrawCalls();
    context.SetTextAlign(c.align);
    context.DrawText(c.rect, c.text);
    const std::vector<DrawCall> texts = CallsOf(DrawCall::Kind::kText);
    ASSERT_EQ(texts.size(), c.lines.size()) << c.text;
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i].text, c.lines[i]);
      EXPECT_EQ(texts[i].rect.top, c.tops[i]);
      EXPECT_EQ(texts[i].rect.bottom, c.rect.bottom);
      EXPECT_EQ(texts[i].flags, kTextNoPrefix | kTextWordBreak | c.align_flag);
    }
  }
  ws_->ClearDrawCalls();
  context.DrawText(Rect{0, 0, 80, 100}, "");
  context.DrawText(Rect{0, 0, 80, 100}, nullptr);
  // Narrower than one character: empty lines until the rectangle is full,
  // never an endless loop.
  context.DrawText(Rect{0, 0, 4, 40}, "abc");
  for (const DrawCall& c : CallsOf(DrawCall::Kind::kText)) EXPECT_EQ(c.text, "");
}

TEST_F(DrawingTest, FailedCreationsFallBackToStockObjects) {
  const WindowHandle dialog = MakeDialog(20, 20);
  DcLease lease(dialog);
  const GdiHandle font_before = ws_->SelectedFont(lease.dc());
  {
    ws_->FailNext(MemoryWindowSystem::FailPoint::kCreateBrush);
    ws_->FailNext(MemoryWindowSystem::FailPoint::kCreatePen);
    DrawingContext context(lease.dc());
    EXPECT_EQ(context.brush()->handle(), ws_->GetStockObject(kStockBlackBrush));
    EXPECT_EQ(context.pen()->handle(), ws_->GetStockObject(kStockBlackPen));
    ws_->FailNext(MemoryWindowSystem::FailPoint::kCreateFont);
    EXPECT_TRUE(context.SetFont("Arial", 8, 0.1f, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(context.font()->handle(), ws_->GetStockObject(kStockSystemFont));
    EXPECT_EQ(ws_->SelectedFont(lease.dc()), font_before);  // held, not selected
    context.SetColour(0, 255, 0);
    const Rect r{0, 0, 2, 2};
    context.FillRect(&r);
  }
  EXPECT_EQ(ws_->SelectedFont(lease.dc()), font_before);
  EXPECT_EQ(ws_->PixelAt(lease.window(), 0, 0), MakeColourWord(0, 255, 0));
  EXPECT_EQ(ws_->LiveObjectCount(), 0u);
}

}  // namespace
}  // namespace qlpack::testing
