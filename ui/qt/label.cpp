/*
 * Draws a caption itself: SetCaption stores only a changed caption and schedules a repaint, and
 * paintEvent fills the box, then draws the text.
 */
#include "ui/qt/label.h"

#include <QPaintEvent>
#include <QPainter>

namespace corvell {

TLabel::TLabel(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
  // Opaque: Qt draws no background under the widget, which is why paintEvent fills the whole box
  // with the window colour first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TLabel::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

void TLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setClipRect(rect());
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextExpandTabs |
                       Qt::TextDontClip,
                   caption_);
}

}  // namespace corvell
