#include "ui/qt/app_title.h"

#include "ui/logic/frame.h"

namespace corvell {

QString ApplicationTitle(std::string_view executable_path) {
  const std::string_view name = TitleStem(executable_path);
  const QString decoded = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
  if (decoded.isEmpty()) return decoded;
  // The first character may be a surrogate pair: keep it whole.
  const qsizetype first_length =
      decoded.size() > 1 && decoded.at(0).isHighSurrogate() && decoded.at(1).isLowSurrogate() ? 2
                                                                                              : 1;
  return decoded.left(first_length) + decoded.mid(first_length).toLower();
}

}  // namespace corvell
