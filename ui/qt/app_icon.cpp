#include "ui/qt/app_icon.h"

#include <QPainter>

namespace corvell {

QImage ApplicationIconImage() {
  constexpr int kSize = 32;
  QImage image(kSize, kSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The sheet: white with a black edge and a navy title row.
  painter.fillRect(3, 2, 26, 24, QColor(255, 255, 255));
  painter.fillRect(3, 2, 26, 5, QColor(0, 0, 128));
  painter.setPen(QColor(0, 0, 0));
  painter.drawRect(3, 2, 25, 23);
  // Rows and columns of the table in grey.
  painter.setPen(QColor(128, 128, 128));
  for (int y = 11; y < 25; y += 4) painter.drawLine(4, y, 27, y);
  for (int x = 11; x < 28; x += 8) painter.drawLine(x, 7, x, 24);
  // A gauge under the sheet: black frame, blue bar two thirds along.
  painter.fillRect(2, 27, 28, 4, QColor(255, 255, 255));
  painter.fillRect(3, 28, 17, 2, QColor(0, 0, 255));
  painter.setPen(QColor(0, 0, 0));
  painter.drawRect(2, 27, 27, 4);
  painter.end();
  return image;
}

QIcon ApplicationIcon() { return QIcon(QPixmap::fromImage(ApplicationIconImage())); }

}  // namespace corvell
