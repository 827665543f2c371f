// The meter gauge: colours, geometry of what it draws, the value rules, the
// number shown and the one-second rule, read from the recorded drawing.
#include "ui/gauge.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/drawing.h"

namespace qlpack::testing {
namespace {

constexpr Rect kOverall{5, 105, 300, 125};

class GaugeTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    dialog_ = MakeDialog(500, 135);
  }

  // A meter set up the way the progress dialog sets up its gauges.
  void SetUpMeter(Gauge* g, const Rect& rect = kOverall) {
    g->Create(dialog_, rect, "% Done", 0x123456, GaugeKind::Meter);
    g->minimum = 0;
    g->maximum = 100;
    g->quantum = 0.5f;
    g->SetValue(0, 1);
    g->SetDrawDelay(0);
    g->colour = 0xAAAAAA;
    g->flat = 1;
    g->frame = 1;
  }

  // Draws regardless of the one-second rule, as the progress dialog does.
  void ForceDraw(Gauge* g) {
    ws_->ClearDrawCalls();
    g->lastDrawTime -= 1000;
    g->Redraw();
  }

  std::vector<DrawCall> Calls(DrawCall::Kind kind) const {
    std::vector<DrawCall> calls;
    for (const DrawCall& c : ws_->draw_calls()) {
      if (c.kind == kind) calls.push_back(c);
    }
    return calls;
  }

  size_t DrawCount() const { return ws_->draw_calls().size(); }

  WindowHandle dialog_ = kNoWindow;
};

TEST(MixColoursTest, TheFourMeterColoursOfGrey) {
  const MeterColours c = MeterColoursFor(0xAAAAAA);
  EXPECT_EQ(c.number, 0x3F3F3Fu);
  EXPECT_EQ(c.light, 0xBFBFBFu);
  EXPECT_EQ(c.dark, 0x7F7F7Fu);
  EXPECT_EQ(c.label, 0x525252u);
  // Channels mix independently, rounding toward minus infinity.
  EXPECT_EQ(MixColours(0xFF0000, 0x00FF00, 128), 0x7F7F00u);
  EXPECT_EQ(MixColours(0x123456, 0x123456, 77), 0x123456u);
  EXPECT_EQ(MixColours(0xFFFFFF, 0x000000, 0), 0x000000u);
  EXPECT_EQ(MixColours(0x000000, 0xFFFFFF, 255), 0x000000u);
  EXPECT_EQ(MixColours(0xFFFFFF, 0x000000, 255), 0xFEFEFEu);
}

TEST_F(GaugeTest, FreshGaugeHasTheDefaults) {
  Gauge g;
  EXPECT_EQ(g.flat, 0);
  EXPECT_EQ(g.kind, 0u);
  EXPECT_EQ(g.colour, 0x808080u);
  EXPECT_EQ(g.frame, 0u);
  EXPECT_EQ(g.value, 0.0f);
  EXPECT_EQ(g.minimum, 0.0f);
  EXPECT_EQ(g.maximum, 100.0f);
  EXPECT_EQ(g.quantum, 0.5f);
  EXPECT_EQ(g.lastDrawTime, 0.0f);
  EXPECT_EQ(g.label(), nullptr);
  EXPECT_EQ(g.drawOnChange, 0);
  g.Create(dialog_, kOverall, "% Done", 0x102030, GaugeKind::Meter);
  EXPECT_STREQ(g.label(), "% Done");
  EXPECT_EQ(g.drawOnChange, 1);
  EXPECT_EQ(DrawCount(), 0u);  // Create draws nothing
}

TEST_F(GaugeTest, MeterAtFiftyDrawsBoxOutlineBandsNumberAndLabel) {
  Gauge g;
  SetUpMeter(&g);
  g.SetValue(50, 1);
  ForceDraw(&g);

  const std::vector<DrawCall> fills = Calls(DrawCall::Kind::kFill);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].rect, kOverall);
  EXPECT_EQ(fills[0].colour, 0xAAAAAAu);
  EXPECT_EQ(fills[1].rect, (Rect{6, 106, 151, 124}));  // bar end 152
  EXPECT_EQ(fills[1].colour, 0xBFBFBFu);
  EXPECT_EQ(fills[2].rect, (Rect{9, 109, 148, 121}));
  EXPECT_EQ(fills[2].colour, 0x7F7F7Fu);

  const std::vector<DrawCall> lines = Calls(DrawCall::Kind::kLine);
  ASSERT_EQ(lines.size(), 4u);
  for (const DrawCall& l : lines) EXPECT_EQ(l.colour, 0u);
  EXPECT_EQ(lines[0].rect, (Rect{5, 105, 299, 105}));
  EXPECT_EQ(lines[3].rect, (Rect{5, 124, 5, 105}));
  EXPECT_EQ(ws_->PixelAt(dialog_, 299, 124), 0u);  // outline on the outermost pixels
  EXPECT_EQ(ws_->PixelAt(dialog_, 300, 124), MemoryWindowSystem::kNoPixel);

  const std::vector<DrawCall> texts = Calls(DrawCall::Kind::kText);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "50");
  EXPECT_EQ(texts[0].rect, (Rect{12, 107, 293, 125}));
  EXPECT_EQ(texts[0].flags & kTextAlignMask, kTextRight);
  EXPECT_EQ(texts[0].colour, 0x3F3F3Fu);
  EXPECT_EQ(texts[0].font_face, "Arial");
  EXPECT_EQ(texts[0].font_height, -11);
  EXPECT_EQ(texts[0].font_weight, 180);
  EXPECT_TRUE(texts[0].transparent);
  EXPECT_EQ(texts[1].text, "% Done");
  EXPECT_EQ(texts[1].rect, (Rect{12, 107, 293, 125}));
  EXPECT_EQ(texts[1].flags & kTextAlignMask, kTextLeft);
  EXPECT_EQ(texts[1].colour, 0x525252u);
  EXPECT_EQ(texts[1].font_weight, 500);

  // Everything it created is gone and the context is back with its owner.
  EXPECT_EQ(ws_->LiveObjectCount(), 0u);
  EXPECT_EQ(ws_->LiveDcCount(), 0u);
}

TEST_F(GaugeTest, BarEndsAtTheEdgesAndColourChannelsAreConverted) {
  struct Case {
    float value;
    Rect outer;
    Rect inner;
    const char* number;
  };
  const Case cases[] = {
      {0, {4, 106, 4, 124}, {1, 109, 1, 121}, "0"},  // both bands empty
      {100, {6, 106, 299, 124}, {9, 109, 296, 121}, "100"},
  };
  for (const Case& c : cases) {
    Gauge g;
    SetUpMeter(&g);
    g.colour = 0x102030;
    g.SetValue(c.value, 1);
    ForceDraw(&g);
    const std::vector<DrawCall> fills = Calls(DrawCall::Kind::kFill);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].colour, MakeColourWord(0x10, 0x20, 0x30));
    EXPECT_EQ(fills[1].rect, c.outer) << c.value;
    EXPECT_EQ(fills[2].rect, c.inner) << c.value;
    const std::vector<DrawCall> texts = Calls(DrawCall::Kind::kText);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, c.number);
    EXPECT_EQ(texts[1].text, "% Done");
  }
}

TEST_F(GaugeTest, TheBarStaysInTheBoxForAnyRangeAndValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Rect empty{4, 106, 4, 124};
  const Rect full{6, 106, 299, 124};
  struct Case {
    float minimum;
    float maximum;
    float value;
    Rect outer;
  };
  const Case cases[] = {
      {50, 50, 50, empty},  // an empty range
      {50, 50, 20, empty},
      {50, 50, 80, full},
      {0, 100, nan, empty},
      {nan, 100, 50, empty},
      {0, nan, 50, empty},
      {0, inf, 50, empty},
      {0, 100, inf, full},
      {0, 100, -inf, empty},
      {0, 100, 150, full},  // stored without clamping
      {0, 100, -3e38f, empty},
      {0, 100, 3e38f, full},
  };
  for (const Case& c : cases) {
    Gauge g;
    SetUpMeter(&g);
    g.minimum = c.minimum;
    g.maximum = c.maximum;
    g.SetRawValue(c.value);
    ForceDraw(&g);
    const std::vector<DrawCall> fills = Calls(DrawCall::Kind::kFill);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[1].rect, c.outer) << c.minimum << " " << c.maximum << " " << c.value;
  }
}

TEST_F(GaugeTest, WithoutFrameOrLabelNeitherIsDrawn) {
  Gauge g;
  SetUpMeter(&g);
  g.frame = 0;
  EXPECT_FALSE(g.SetLabel(nullptr, kNoDc, kOverall));
  EXPECT_EQ(g.label(), nullptr);
  ForceDraw(&g);
  EXPECT_TRUE(Calls(DrawCall::Kind::kLine).empty());
  EXPECT_EQ(Calls(DrawCall::Kind::kText).size(), 1u);  // the number only
}

TEST_F(GaugeTest, SetValueClampsAndIgnoresTinyChanges) {
  Gauge g;
  SetUpMeter(&g);
  g.SetValue(150, 1);
  EXPECT_EQ(g.Value(), 100.0f);
  g.SetValue(-5, 1);
  EXPECT_EQ(g.Value(), 0.0f);
  g.SetValue(150, 0);  // no clamping asked
  EXPECT_EQ(g.Value(), 150.0f);

  g.SetValue(50, 1);
  ws_->AdvanceMilliseconds(5000);  // a draw would be allowed now
  ws_->ClearDrawCalls();
  g.SetValue(50.000005f, 1);
  EXPECT_EQ(g.Value(), 50.0f);
  EXPECT_EQ(DrawCount(), 0u);
  g.SetValue(50.5f, 1);
  EXPECT_EQ(g.Value(), 50.5f);
  EXPECT_GT(DrawCount(), 0u);  // a real change draws at once
  g.SetRawValue(7);
  EXPECT_EQ(g.Value(), 7.0f);
}

TEST_F(GaugeTest, TheNumberIsRoundedToTheQuantum) {
  struct Case {
    float value;
    float quantum;
    float shown;
    const char* text;
  };
  const Case cases[] = {
      {37.26f, 0.5f, 37.5f, "37.5"}, {37.24f, 0.5f, 37.0f, "37"}, {12.3f, 0.5f, 12.5f, "12.5"},
      {45.0f, 0.5f, 45.0f, "45"},    {37.26f, 0.0f, 37.26f, "37.26"},
      {99.9f, 1.0f, 100.0f, "100"},
  };
  for (const Case& c : cases) {
    Gauge g;
    SetUpMeter(&g);
    g.quantum = c.quantum;
    g.SetValue(c.value, 1);
    EXPECT_FLOAT_EQ(g.DisplayValue(), c.shown) << c.value;
    ForceDraw(&g);
    const std::vector<DrawCall> texts = Calls(DrawCall::Kind::kText);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, c.text);
  }
}

TEST_F(GaugeTest, DrawsAtMostOnceASecondUnlessForced) {
  Gauge g;
  SetUpMeter(&g);  // SetDrawDelay(0): the first draw is possible 1 s from now
  ws_->ClearDrawCalls();
  g.Redraw();
  EXPECT_EQ(DrawCount(), 0u);
  ws_->AdvanceMilliseconds(1000);
  g.Redraw();
  EXPECT_GT(DrawCount(), 0u);
  ws_->ClearDrawCalls();
  ws_->AdvanceMilliseconds(500);
  g.Redraw();  // 500 ms after the last draw
  EXPECT_EQ(DrawCount(), 0u);
  g.lastDrawTime -= 1000;
  g.Redraw();
  EXPECT_GT(DrawCount(), 0u);
}

TEST_F(GaugeTest, AFreshMeterWaitsThreeSecondsAfterItsFirstAttempt) {
  Gauge g;
  g.Create(dialog_, kOverall, "% Done", 0xAAAAAA, GaugeKind::Meter);
  const float start = static_cast<float>(ws_->Milliseconds());
  g.Redraw();
  EXPECT_EQ(DrawCount(), 0u);
  EXPECT_EQ(g.lastDrawTime, start + 2000);
  ws_->AdvanceMilliseconds(2999);
  g.Redraw();
  EXPECT_EQ(DrawCount(), 0u);
  ws_->AdvanceMilliseconds(1);
  g.Redraw();
  EXPECT_GT(DrawCount(), 0u);
}

TEST_F(GaugeTest, TheRuleIsAppliedEvenWithoutADeviceContext) {
  Gauge g;
  SetUpMeter(&g);
  ws_->AdvanceMilliseconds(1500);
  const float now = static_cast<float>(ws_->Milliseconds());
  g.Draw(kNoDc, kOverall);
  EXPECT_EQ(g.lastDrawTime, now);
  EXPECT_EQ(DrawCount(), 0u);
}

TEST_F(GaugeTest, StillDrawsAfterTheMillisecondClockWraps) {
  ws_->SetMilliseconds(0xFFFFF000u);
  Gauge g;
  SetUpMeter(&g);
  ForceDraw(&g);
  ASSERT_GT(DrawCount(), 0u);
  ws_->SetMilliseconds(5000);  // the clock wrapped
  ForceDraw(&g);
  EXPECT_GT(DrawCount(), 0u);
}

TEST_F(GaugeTest, SetLabelReplacesAndDrawsWhenGivenAContext) {
  Gauge g;
  SetUpMeter(&g);
  EXPECT_FALSE(g.SetLabel("% Done", kNoDc, kOverall));  // the same text: no change
  EXPECT_TRUE(g.SetLabel("Other", kNoDc, kOverall));
  EXPECT_STREQ(g.label(), "Other");
  ws_->AdvanceMilliseconds(2000);
  ws_->ClearDrawCalls();
  {
    DcLease lease(dialog_);
    EXPECT_TRUE(g.SetLabel("Third", lease.dc(), kOverall));
  }
  const std::vector<DrawCall> texts = Calls(DrawCall::Kind::kText);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].text, "Third");
}

TEST_F(GaugeTest, RedrawWithoutDrawOnChangeDoesNothing) {
  Gauge g;
  SetUpMeter(&g);
  g.drawOnChange = 0;
  ForceDraw(&g);
  EXPECT_EQ(DrawCount(), 0u);
  ws_->AdvanceMilliseconds(5000);
  g.SetValue(70, 1);
  EXPECT_EQ(g.Value(), 70.0f);
  EXPECT_EQ(DrawCount(), 0u);
}

}  // namespace
}  // namespace qlpack::testing
