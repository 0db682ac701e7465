// The program's icon: a 32 x 32 picture of a table sheet with a gauge, drawn in code in the
// colours of the classic 16-colour palette.
#pragma once

#include <QIcon>
#include <QImage>

namespace corvell {

QImage ApplicationIconImage();
QIcon ApplicationIcon();

}  // namespace corvell
