// The command line's progress view: a one-line bar on standard error (percent, records done of
// the total, rate, time left), redrawn at most ten times a second, and nothing at all when
// disabled (standard error is not a terminal, or --quiet).
//
// The line is sized to the terminal's width (asked of the system: again after each
// SIGWINCH on POSIX, at each redraw on Windows)
// and never reaches its last column, so that it never wraps; what does not fit is left out, least
// useful first (rate and time left, then the counts, then the table's name, shortened first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "export/export_run.h"

namespace corvell::cli {

class TerminalProgress : public ProgressView {
 public:
  TerminalProgress(std::string table, bool enabled, std::FILE* out = stderr)
      : table_(std::move(table)), enabled_(enabled), out_(out) {}
  ~TerminalProgress() override { Clear(); }

  int Progress() const override { return progress_; }
  void SetProgress(int value) override { progress_ = value < 0 ? 0 : value > 100 ? 100 : value; }
  void SetGaugeVisible(bool visible) override;
  void SetLabelVisible(bool) override {}
  void SetLabelCaption(const std::string&) override {}
  void ProcessMessages() override {
    if (!enabled_) return;
    ++records_started_;
    MaybeDraw();
  }
  void RecordTotalKnown(int32_t record_total) override;

  // Removes the bar from the terminal (before an error line is printed).
  void Clear();
  // Removes the bar on the terminal when a signal or console event (Ctrl+C) ends the process.
  // Async-signal-safe.
  static void ClearAfterSignal();

  // The bar's text for the given figures (without the leading carriage return), at most
  // `columns` - 1 characters wide.
  static std::string BarText(const std::string& table, int64_t done, int32_t total, double seconds,
                             int columns);

  // Display width of UTF-8 text: its characters, counted one column each.
  static size_t TextWidth(std::string_view text);

 private:
  void MaybeDraw();
  void Draw();
  int Columns();

  std::string table_;
  bool enabled_;
  std::FILE* out_;
  int progress_ = 0;
  int32_t record_total_ = -1;
  int64_t records_started_ = 0;
  int64_t start_ns_ = 0;
  int64_t last_draw_ns_ = 0;
  bool drawn_ = false;
  size_t drawn_width_ = 0;  // the widest bar drawn since the line was last cleared
  int columns_ = 0;
};

}  // namespace corvell::cli
