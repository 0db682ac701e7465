#include "ui/logic/gauge_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace corvell {

bool GaugeModel::SetProgress(int value) {
  value = std::clamp(value, min_value_, max_value_);
  if (value == progress_) return false;
  const int percent_before = PercentDone();
  progress_ = value;
  return PercentDone() != percent_before;
}

bool GaugeModel::SetMinValue(int value) {
  if (value == min_value_) return false;
  if (value > max_value_) {
    throw std::out_of_range("Gauge minimum " + std::to_string(value) + " is above its maximum " +
                            std::to_string(max_value_));
  }
  min_value_ = value;
  progress_ = std::max(progress_, value);
  return true;
}

bool GaugeModel::SetMaxValue(int value) {
  if (value == max_value_) return false;
  if (value < min_value_) {
    throw std::out_of_range("Gauge maximum " + std::to_string(value) + " is below its minimum " +
                            std::to_string(min_value_));
  }
  max_value_ = value;
  progress_ = std::min(progress_, value);
  return true;
}

int GaugeModel::PercentDone() const {
  if (max_value_ == min_value_) return 0;
  const double percent = (static_cast<double>(progress_) - min_value_) * 100.0 /
                         (static_cast<double>(max_value_) - min_value_);
  return static_cast<int>(percent);  // truncated toward zero
}

GaugePicture LayOutGauge(int width, int height, int percent) {
  GaugePicture picture;
  picture.inner_width = std::max(width - 1, 0);
  picture.inner_height = std::max(height - 1, 0);
  picture.bar_width =
      static_cast<int>(static_cast<long long>(picture.inner_width) * std::clamp(percent, 0, 100) / 100);
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", percent);
  picture.text = text;
  return picture;
}

}  // namespace corvell
