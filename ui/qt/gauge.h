// TGauge: the progress gauge, a horizontal bar with a one-pixel frame and the percentage in its
// middle.
//
// Progress is kept within MinValue..MaxValue. The gauge is repainted at once (not through the
// paint cycle) when the percentage changes while it is visible, and not at all when a change of
// Progress leaves the percentage as it was, so a long run redraws it at most once per percent.
// Each repaint is drawn off-screen and copied onto the widget in one step.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include "ui/logic/gauge_model.h"

namespace corvell {

class TGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  int Progress() const { return model_.Progress(); }
  // Stores `value` clamped to MinValue..MaxValue; storing the value already held does nothing.
  void SetProgress(int value);
  int MinValue() const { return model_.MinValue(); }
  int MaxValue() const { return model_.MaxValue(); }
  // A minimum above the maximum (or a maximum below the minimum) is refused with
  // std::out_of_range; Progress is pulled into the new range.
  void SetMinValue(int value);
  void SetMaxValue(int value);

  // trunc((Progress - MinValue) * 100 / (MaxValue - MinValue)); 0 for an empty range.
  int PercentDone() const { return model_.PercentDone(); }

  QColor ForeColor() const { return fore_color_; }
  QColor BackColor() const { return back_color_; }

  // The gauge's picture as the next paint copies it onto the widget.
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GaugeModel model_;
  QColor fore_color_ = QColor::fromRgb(kGaugeForeColor);
  QColor back_color_ = QColor::fromRgb(kGaugeBackColor);
};

}  // namespace corvell
