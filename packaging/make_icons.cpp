// Writes the program's icon, the same picture the window shows, as the PNG files of the hicolor
// icon theme: OUT_DIR/SIZExSIZE/apps/corvell.png for every SIZE given.
//
//   corvell_make_icons OUT_DIR 16 22 24 32 48 64 128 256
//
// The picture is drawn for 32 x 32 pixels, square by square; multiples of 32 keep its squares
// sharp, other sizes are smoothed.
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/qt/app_icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corvell_make_icons OUT_DIR SIZE...\n");
    return 2;
  }
  const QImage picture = corvell::ApplicationIconImage();
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "corvell_make_icons: not a size: %s\n", argv[i]);
      return 2;
    }
    const Qt::TransformationMode mode =
        size % picture.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    const QImage icon = picture.scaled(size, size, Qt::IgnoreAspectRatio, mode);
    const QString dir = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/%1x%1/apps").arg(size);
    const QString path = dir + QStringLiteral("/corvell.png");
    if (!QDir().mkpath(dir) || !icon.save(path, "PNG")) {
      std::fprintf(stderr, "corvell_make_icons: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
