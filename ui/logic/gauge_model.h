// The progress gauge's state and picture rules, shared by the views that draw it.
//
// Progress is kept within MinValue..MaxValue. A view repaints the gauge at once (not through the
// paint cycle) when SetProgress reports that the percentage changed while the gauge is visible,
// and not at all otherwise, so a long run redraws it at most once per percent.
#pragma once

#include <string>

namespace corvell {

class GaugeModel {
 public:
  int Progress() const { return progress_; }
  // Stores `value` clamped to MinValue..MaxValue. True when the percentage changed: the view
  // then repaints the gauge on the spot.
  bool SetProgress(int value);
  int MinValue() const { return min_value_; }
  int MaxValue() const { return max_value_; }
  // A minimum above the maximum (or a maximum below the minimum) is refused with
  // std::out_of_range; Progress is pulled into the new range. True when anything changed.
  bool SetMinValue(int value);
  bool SetMaxValue(int value);

  // trunc((Progress - MinValue) * 100 / (MaxValue - MinValue)); 0 for an empty range.
  int PercentDone() const;

 private:
  int progress_ = 0;
  int min_value_ = 0;
  int max_value_ = 100;
};

// What a gauge of `width` x `height` pixels (one-pixel frame included) shows at `percent`:
// the inner area starts inside the frame's left and top lines and is one pixel narrower and
// lower than the gauge (its frame's right and bottom lines are drawn over its last column and
// row); the bar fills it from the left, inner width times percent / 100, truncated; the text is
// the percentage with a percent sign, centred in the inner area and drawn by inverting the
// colours beneath it.
struct GaugePicture {
  int inner_left = 1;
  int inner_top = 1;
  int inner_width = 0;
  int inner_height = 0;
  int bar_width = 0;
  std::string text;
};
GaugePicture LayOutGauge(int width, int height, int percent);

// The gauge's colours, 0xRRGGBB: blue bar, white background, black frame.
inline constexpr unsigned kGaugeForeColor = 0x0000FF;
inline constexpr unsigned kGaugeBackColor = 0xFFFFFF;
inline constexpr unsigned kGaugeFrameColor = 0x000000;

}  // namespace corvell
