// TLabel: the progress label, one line of text centred at the top of a fixed box.
//
// Setting the caption only marks the box for repainting; the text shows at the next paint
// cycle. Setting the text already shown does nothing. An ampersand marks an access character
// ("&&" shows one ampersand); tabs are expanded; the text is clipped to the box on both sides.
#pragma once

#include <QString>
#include <QWidget>

namespace corvell {

class TLabel : public QWidget {
  Q_OBJECT

 public:
  explicit TLabel(const QString& caption, QWidget* parent = nullptr);

  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

}  // namespace corvell
