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

namespace corvell {

class TGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  int Progress() const { return progress_; }
  // Stores `value` clamped to MinValue..MaxValue; storing the value already held does nothing.
  void SetProgress(int value);
  int MinValue() const { return min_value_; }
  int MaxValue() const { return max_value_; }
  // A minimum above the maximum (or a maximum below the minimum) is refused with
  // std::out_of_range; Progress is pulled into the new range.
  void SetMinValue(int value);
  void SetMaxValue(int value);

  // trunc((Progress - MinValue) * 100 / (MaxValue - MinValue)); 0 for an empty range.
  int PercentDone() const;

  QColor ForeColor() const { return fore_color_; }
  QColor BackColor() const { return back_color_; }

  // The gauge's picture as the next paint copies it onto the widget.
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ChangeValue(int value);

  int progress_ = 0;
  int min_value_ = 0;
  int max_value_ = 100;
  QColor fore_color_ = QColor(0, 0, 255);
  QColor back_color_ = QColor(255, 255, 255);
};

}  // namespace corvell
