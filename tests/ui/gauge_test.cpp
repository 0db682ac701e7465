#include "ui/qt/gauge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <algorithm>
#include <climits>
#include <stdexcept>

namespace corvell {
namespace {

const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

QImage Grab(TGauge& gauge) { return gauge.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(GaugeTest, ClampsAndReadsBackTheStoredValue) {
  struct Case {
    int value;
    int stored;
  } const cases[] = {{150, 100}, {-5, 0}, {37, 37}, {100, 100}, {0, 0}, {INT_MIN, 0}};
  TGauge gauge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    gauge.SetProgress(c.value);
    EXPECT_EQ(gauge.Progress(), c.stored);
    EXPECT_EQ(gauge.PercentDone(), c.stored);
  }
}

TEST(GaugeTest, PercentageFollowsTheRange) {
  TGauge gauge;
  gauge.SetMaxValue(300);
  gauge.SetMinValue(100);
  EXPECT_EQ(gauge.Progress(), 100);  // pulled into the new range
  gauge.SetProgress(199);
  EXPECT_EQ(gauge.PercentDone(), 49);  // 99 * 100 / 200 truncated
  EXPECT_THROW(gauge.SetMinValue(301), std::out_of_range);
  EXPECT_THROW(gauge.SetMaxValue(99), std::out_of_range);
  gauge.SetMaxValue(100);
  EXPECT_EQ(gauge.PercentDone(), 0);  // empty range
}

TEST(GaugeTest, RepaintsAtOnceOnlyWhenThePercentageChangesWhileVisible) {
  QWidget window;
  window.resize(300, 100);
  auto* gauge = new TGauge(&window);
  gauge->setGeometry(54, 18, 219, 25);
  gauge->SetMaxValue(1000);
  window.show();
  QCoreApplication::processEvents();
  PaintCounter counter;
  gauge->installEventFilter(&counter);

  gauge->SetProgress(5);  // 0 % still
  EXPECT_EQ(counter.paints, 0);
  gauge->SetProgress(10);  // 1 %: painted on the spot, no event loop needed
  EXPECT_EQ(counter.paints, 1);
  gauge->SetProgress(10);  // the same value
  gauge->SetProgress(19);  // still 1 %
  EXPECT_EQ(counter.paints, 1);

  gauge->hide();
  gauge->SetProgress(500);
  EXPECT_EQ(counter.paints, 1);  // hidden: nothing drawn
  gauge->show();
  QCoreApplication::processEvents();
  EXPECT_GE(counter.paints, 2);  // drawn with its current value when shown again
  EXPECT_EQ(Grab(*gauge).pixelColor(109, 2).rgb(), QColor(kBlue).rgb());
}

// The bar covers exactly the columns 1 .. 218 * p / 100 of the inner area (the frame is at the
// edges); the text inverts what lies beneath it.
TEST(GaugeTest, DrawsFrameBarAndInvertedText) {
  struct Case {
    int percent;
    int bar_end;  // last column of the bar, 0 for none
  } const cases[] = {{0, 0}, {1, 2}, {50, 109}, {99, 215}, {100, 218}};
  TGauge gauge;
  gauge.resize(219, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    gauge.SetProgress(c.percent);
    const QImage image = Grab(gauge);
    ASSERT_EQ(image.size(), QSize(219, 25));

    for (int x = 0; x < 219; ++x) {
      ASSERT_EQ(image.pixel(x, 0), kBlack) << x;
      ASSERT_EQ(image.pixel(x, 24), kBlack) << x;
    }
    for (int y = 0; y < 25; ++y) {
      ASSERT_EQ(image.pixel(0, y), kBlack) << y;
      ASSERT_EQ(image.pixel(218, y), kBlack) << y;
    }

    int last_bar_column = 0;
    int yellow = 0;
    int black_text = 0;
    for (int y = 1; y < 24; ++y) {
      for (int x = 1; x < 218; ++x) {
        const QRgb pixel = image.pixel(x, y);
        const bool in_bar = x <= c.bar_end;
        if (in_bar) {
          ASSERT_TRUE(pixel == kBlue || pixel == kYellow) << x << "," << y;
          if (pixel == kBlue) last_bar_column = std::max(last_bar_column, x);
          yellow += pixel == kYellow;
        } else {
          ASSERT_TRUE(pixel == kWhite || pixel == kBlack) << x << "," << y;
          black_text += pixel == kBlack;
        }
      }
    }
    // At 100 % the bar's last column lies under the frame's right line.
    EXPECT_EQ(last_bar_column, std::min(c.bar_end, 217));
    // "50%" straddles the bar's end: yellow over the bar, black over the white part.
    if (c.percent == 0) {
      EXPECT_GT(black_text, 0);
    } else if (c.percent == 50) {
      EXPECT_TRUE(yellow > 0 && black_text > 0);
    } else if (c.percent == 100) {
      EXPECT_TRUE(yellow > 0 && black_text == 0);
    }
  }
}

}  // namespace
}  // namespace corvell
