#include "ui/qt/gauge.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace corvell {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  // The whole widget is painted by us from an off-screen picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::SetProgress(int value) {
  if (model_.SetProgress(value) && isVisible()) repaint();
}

void TGauge::SetMinValue(int value) {
  if (model_.SetMinValue(value)) update();
}

void TGauge::SetMaxValue(int value) {
  if (model_.SetMaxValue(value)) update();
}

QImage TGauge::Render() const {
  const int width = std::max(this->width(), 1);
  const int height = std::max(this->height(), 1);
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(back_color_);

  // 219 x 25 gives an inner area of 218 x 24, and 50 % ends the bar at x = 109.
  const GaugePicture layout = LayOutGauge(width, height, PercentDone());
  const QRect inner(layout.inner_left, layout.inner_top, layout.inner_width, layout.inner_height);
  const int bar_width = layout.bar_width;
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
    mask_painter.drawText(inner, Qt::AlignCenter, QString::fromStdString(layout.text));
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
