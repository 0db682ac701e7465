#include "ui/qt/label.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <cstdlib>
#include <utility>

namespace corvell {
namespace {

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Columns of the label's picture that hold text pixels (anything darker than the window).
std::pair<int, int> InkColumns(const QImage& image) {
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) < 128) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

TEST(LabelTest, NewTextShowsAtTheNextPaintCycleAndTheSameTextDoesNothing) {
  QWidget window;
  window.resize(300, 100);
  auto* label = new TLabel("l_Progress", &window);
  label->setGeometry(56, 48, 219, 16);
  window.show();
  QCoreApplication::processEvents();
  PaintCounter counter;
  label->installEventFilter(&counter);

  label->SetCaption("12/345");
  EXPECT_EQ(counter.paints, 0);  // marked for repainting only
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
  label->SetCaption("12/345");
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_EQ(label->Caption(), "12/345");
}

TEST(LabelTest, TextIsCentredOnOneLineAndClippedOnBothSides) {
  TLabel label("");
  label.resize(219, 16);
  label.SetCaption("12/345");
  const auto [first, last] = InkColumns(label.grab().toImage());
  ASSERT_GE(first, 0);
  EXPECT_LE(std::abs((first + last) - 218), 3);  // centred within a pixel or two

  label.SetCaption(QString(80, QChar('W')));  // far wider than the box
  const auto [wide_first, wide_last] = InkColumns(label.grab().toImage());
  EXPECT_EQ(wide_first, 0);
  EXPECT_EQ(wide_last, 218);

  label.SetCaption("&Open");  // an access character: the ampersand itself is not drawn
  const auto marked = InkColumns(label.grab().toImage());
  label.SetCaption("Open");
  const auto plain = InkColumns(label.grab().toImage());
  EXPECT_LE(std::abs((marked.second - marked.first) - (plain.second - plain.first)), 1);
}

}  // namespace
}  // namespace corvell
