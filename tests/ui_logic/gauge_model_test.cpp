#include "ui/logic/gauge_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvell {
namespace {

// Each step sets Progress; the stored value and whether the view must repaint at once.
TEST(GaugeModelTest, ClampsAndAsksForARepaintOnlyWhenThePercentageChanges) {
  GaugeModel gauge;
  gauge.SetMaxValue(3);  // percentages 0, 33, 66, 100
  struct Step {
    int value;
    int stored;
    int percent;
    bool repaint;
  } const steps[] = {
      {0, 0, 0, false},    {1, 1, 33, true},    {1, 1, 33, false},  {-5, 0, 0, true},
      {2, 2, 66, true},    {99, 3, 100, true},  {4, 3, 100, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    EXPECT_EQ(gauge.SetProgress(step.value), step.repaint);
    EXPECT_EQ(gauge.Progress(), step.stored);
    EXPECT_EQ(gauge.PercentDone(), step.percent);
  }
  // Over 0..1000, steps inside one percent need no repaint.
  GaugeModel wide;
  wide.SetMaxValue(1000);
  EXPECT_TRUE(wide.SetProgress(10));
  EXPECT_FALSE(wide.SetProgress(19));
  EXPECT_TRUE(wide.SetProgress(20));
}

TEST(GaugeModelTest, RangeChangesPullProgressInAndRefuseCrossedBounds) {
  GaugeModel gauge;
  gauge.SetProgress(80);
  EXPECT_TRUE(gauge.SetMaxValue(50));
  EXPECT_EQ(gauge.Progress(), 50);
  EXPECT_TRUE(gauge.SetMinValue(50));
  EXPECT_EQ(gauge.PercentDone(), 0);  // empty range
  EXPECT_THROW(gauge.SetMinValue(51), std::out_of_range);
  EXPECT_THROW(gauge.SetMaxValue(49), std::out_of_range);
  EXPECT_FALSE(gauge.SetMaxValue(50));
  GaugeModel negative;
  negative.SetMinValue(-100);
  negative.SetProgress(-51);
  EXPECT_EQ(negative.PercentDone(), 24);  // 24.5 truncated
}

// The designed gauge (219 x 25): inner area 218 x 24.
TEST(GaugeModelTest, PictureOfTheDesignedGauge) {
  struct Case {
    int percent;
    int bar_width;
    const char* text;
  } const cases[] = {{0, 0, "0%"}, {1, 2, "1%"}, {37, 80, "37%"}, {50, 109, "50%"},
                     {99, 215, "99%"}, {100, 218, "100%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    const GaugePicture picture = LayOutGauge(219, 25, c.percent);
    EXPECT_EQ(picture.inner_left, 1);
    EXPECT_EQ(picture.inner_top, 1);
    EXPECT_EQ(picture.inner_width, 218);
    EXPECT_EQ(picture.inner_height, 24);
    EXPECT_EQ(picture.bar_width, c.bar_width);
    EXPECT_EQ(picture.text, c.text);
  }
}

}  // namespace
}  // namespace corvell
