#include "ui/gauge.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <stdexcept>
#include <string>

namespace corvell {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  // The whole widget is painted by us from an off-screen picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::ChangeValue(int value) {
  value = std::clamp(value, min_value_, max_value_);
  if (value == progress_) return;
  const int percent_before = PercentDone();
  progress_ = value;
  if (PercentDone() != percent_before && isVisible()) repaint();
}

void TGauge::SetProgress(int value) { ChangeValue(value); }

void TGauge::SetMinValue(int value) {
  if (value == min_value_) return;
  if (value > max_value_) {
    throw std::out_of_range("Gauge minimum " + std::to_string(value) + " is above its maximum " +
                            std::to_string(max_value_));
  }
  min_value_ = value;
  progress_ = std::max(progress_, value);
  update();
}

void TGauge::SetMaxValue(int value) {
  if (value == max_value_) return;
  if (value < min_value_) {
    throw std::out_of_range("Gauge maximum " + std::to_string(value) + " is below its minimum " +
                            std::to_string(min_value_));
  }
  max_value_ = value;
  progress_ = std::min(progress_, value);
  update();
}

int TGauge::PercentDone() const {
  if (max_value_ == min_value_) return 0;
  const double percent = (static_cast<double>(progress_) - min_value_) * 100.0 /
                         (static_cast<double>(max_value_) - min_value_);
  return static_cast<int>(percent);  // truncated toward zero
}

QImage TGauge::Render() const {
  const int width = std::max(this->width(), 1);
  const int height = std::max(this->height(), 1);
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(back_color_);

  // The inner area starts inside the frame's left and top lines; its width and height are the
  // widget's less one, so the frame's right and bottom lines are drawn over its last column and
  // row (219 x 25 gives 218 x 24, and 50 % ends the bar at x = 109).
  const QRect inner(1, 1, width - 1, height - 1);
  const int percent = PercentDone();
  const int bar_width = static_cast<int>(static_cast<long long>(inner.width()) * percent / 100);
  QPainter painter(&picture);
  if (bar_width > 0)
    painter.fillRect(QRect(inner.left(), inner.top(), bar_width, inner.height()), fore_color_);

  // The text inverts what lies beneath it: drawn into a mask first, then every covered pixel of
  // the picture has its colour inverted (blue turns yellow, white turns black).
  QImage mask(width, height, QImage::Format_ARGB32);
  mask.fill(Qt::transparent);
  {
    QPainter mask_painter(&mask);
    QFont text_font = font();
    text_font.setStyleStrategy(QFont::NoAntialias);
    mask_painter.setFont(text_font);
    mask_painter.setPen(Qt::black);
    mask_painter.drawText(inner, Qt::AlignCenter, QString::asprintf("%d%%", percent));
  }
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    const auto* mask_line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = inner.left(); x <= inner.right(); ++x) {
      if (qAlpha(mask_line[x]) >= 128) line[x] ^= 0x00FFFFFFu;
    }
  }

  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, width - 1, height - 1);
  painter.end();
  return picture;
}

void TGauge::paintEvent(QPaintEvent* /*event*/) {
  const QImage picture = Render();
  QPainter painter(this);
  painter.drawImage(0, 0, picture);
}

}  // namespace corvell
