#include "cli/terminal_progress.h"

#include <time.h>

#include <cinttypes>

namespace corvell::cli {
namespace {

constexpr int64_t kRedrawIntervalNs = 100'000'000;  // ten redraws a second at most
constexpr int kBarWidth = 24;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string Duration(double seconds) {
  const auto total = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof(text), "%" PRId64 ":%02d:%02d", total / 3600,
                  static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
  } else {
    std::snprintf(text, sizeof(text), "%d:%02d", static_cast<int>(total / 60),
                  static_cast<int>(total % 60));
  }
  return text;
}

}  // namespace

std::string TerminalProgress::BarText(const std::string& table, int64_t done, int32_t total,
                                      double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char text[256];
  if (total > 0) {
    const int64_t shown = done > total ? total : done;
    const int percent = static_cast<int>(shown * 100 / total);
    const int filled = static_cast<int>(shown * kBarWidth / total);
    const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kBarWidth - filled), '.');
    const std::string left = rate > 0 ? Duration(static_cast<double>(total - shown) / rate) : "?";
    std::snprintf(text, sizeof(text), "%s [%s] %3d%% %" PRId64 "/%d  %.0f rec/s  %s left",
                  table.c_str(), bar.c_str(), percent, shown, total, rate, left.c_str());
  } else {
    std::snprintf(text, sizeof(text), "%s %" PRId64 " records  %.0f rec/s", table.c_str(), done,
                  rate);
  }
  return text;
}

void TerminalProgress::RecordTotalKnown(int32_t record_total) {
  record_total_ = record_total;
  records_started_ = 0;
  start_ns_ = NowNs();
  last_draw_ns_ = 0;
}

void TerminalProgress::SetGaugeVisible(bool visible) {
  if (!enabled_) return;
  if (visible) {
    Draw();
  } else {
    Clear();
  }
}

void TerminalProgress::MaybeDraw() {
  const int64_t now = NowNs();
  if (now - last_draw_ns_ < kRedrawIntervalNs) return;
  last_draw_ns_ = now;
  Draw();
}

void TerminalProgress::Draw() {
  const double seconds = static_cast<double>(NowNs() - start_ns_) / 1e9;
  // Records started less the one under way: the records done.
  const int64_t done = records_started_ > 0 ? records_started_ - 1 : 0;
  std::fprintf(out_, "\r%s\x1b[K", BarText(table_, done, record_total_, seconds).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void TerminalProgress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace corvell::cli
