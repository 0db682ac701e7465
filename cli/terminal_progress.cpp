#include "cli/terminal_progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <vector>

#include "platform/console.h"

namespace corvell::cli {
namespace {

// The bar on the terminal now, for ClearAfterSignal: its stream and width (-1: none).
std::FILE* g_shown_stream = stderr;
std::atomic<int> g_shown_width{-1};

constexpr int64_t kRedrawIntervalNs = 100'000'000;  // ten redraws a second at most
constexpr int kDefaultColumns = 80;                 // a terminal that does not tell its size
constexpr size_t kMinBar = 10;                      // a bar narrower than this is left out
constexpr size_t kMaxBar = 40;

// `text` cut to at most `width` columns, keeping its end behind "...".
std::string ShortenedFront(const std::string& text, size_t width) {
  if (TerminalProgress::TextWidth(text) <= width) return text;
  if (width <= 3) return std::string(width, '.');
  size_t start = text.size();
  size_t kept = 0;
  while (start > 0 && kept < width - 3) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++kept;
  }
  return "..." + text.substr(start);
}

// `text` cut to at most `width` columns at its end.
std::string ShortenedBack(const std::string& text, size_t width) {
  size_t end = 0;
  size_t kept = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (kept == width) break;
      ++kept;
    }
    ++end;
  }
  return text.substr(0, end);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

size_t TerminalProgress::TextWidth(std::string_view text) {
  size_t width = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string TerminalProgress::BarText(const std::string& table, int64_t done, int32_t total,
                                      double seconds, int columns) {
  // The last column is never written: a line that fills it wraps on many terminals.
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char text[160];
  if (total <= 0) {
    std::snprintf(text, sizeof(text), "%" PRId64 " records  %.0f rec/s", done, rate);
    const std::string figures = text;
    std::snprintf(text, sizeof(text), "%" PRId64 " records", done);
    for (const std::string& tail : {figures, std::string(text)}) {
      for (const std::string& name : {table, ShortenedFront(table, room / 3), std::string()}) {
        const std::string line = name.empty() ? tail : name + " " + tail;
        if (TextWidth(line) <= room) return line;
      }
    }
    return ShortenedBack(text, room);
  }

  const int64_t shown = done > total ? total : done;
  const int percent = static_cast<int>(shown * 100 / total);
  const std::string left = rate > 0 ? Duration(static_cast<double>(total - shown) / rate) : "?";
  std::vector<std::string> tails;
  std::snprintf(text, sizeof(text), "%3d%% %" PRId64 "/%d  %.0f rec/s  %s left", percent, shown,
                total, rate, left.c_str());
  tails.emplace_back(text);
  std::snprintf(text, sizeof(text), "%3d%% %" PRId64 "/%d", percent, shown, total);
  tails.emplace_back(text);
  std::snprintf(text, sizeof(text), "%3d%%", percent);
  tails.emplace_back(text);
  // The richest tail that leaves room for the bar and for the name, shortened in front where
  // needed; the name is left out rather than cut below kMinName columns.
  constexpr size_t kMinName = 12;
  const auto compose = [&](const std::string& name, const std::string& tail) {
    const size_t fixed = (name.empty() ? 0 : TextWidth(name) + 1) + 3 + TextWidth(tail);
    const size_t bar_width = std::min(room - fixed, kMaxBar);
    const auto filled = static_cast<size_t>(shown * static_cast<int64_t>(bar_width) / total);
    std::string line = name.empty() ? "[" : name + " [";
    line.append(filled, '#');
    line.append(bar_width - filled, '.');
    line += "] ";
    line += tail;
    return line;
  };
  for (const bool with_name : {true, false}) {
    for (const std::string& tail : tails) {
      const size_t fixed = 3 + TextWidth(tail) + kMinBar;
      if (fixed > room) continue;
      if (!with_name || table.empty()) return compose("", tail);
      if (fixed + 1 + std::min(TextWidth(table), kMinName) > room) continue;
      return compose(ShortenedFront(table, room - fixed - 1), tail);
    }
  }
  return ShortenedBack(tails.back().substr(tails.back().find_first_not_of(' ')), room);
}

void TerminalProgress::RecordTotalKnown(int32_t record_total) {
  record_total_ = record_total;
  records_started_ = 0;
  start_ns_ = NowNs();
  last_draw_ns_ = 0;
}

int TerminalProgress::Columns() {
  const int columns = platform::TerminalColumns(out_);
  columns_ = columns > 0 ? columns : kDefaultColumns;
  return columns_;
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
  const std::string bar = BarText(table_, done, record_total_, seconds, Columns());
  const size_t width = TextWidth(bar);
  std::string line(1, '\r');
  line += bar;
  if (platform::ClearsLineByEscape()) {
    line += "\x1b[K";
  } else if (width < drawn_width_) {
    line.append(drawn_width_ - width, ' ');  // over what is left of a longer bar
  }
  platform::WriteText(out_, line);
  std::fflush(out_);
  drawn_ = true;
  drawn_width_ = std::max(width, drawn_width_);
  g_shown_stream = out_;
  g_shown_width = static_cast<int>(drawn_width_);
}

void TerminalProgress::Clear() {
  if (!drawn_) return;
  g_shown_width = -1;
  std::string line(1, '\r');
  if (platform::ClearsLineByEscape()) {
    line += "\x1b[K";
  } else {
    line.append(drawn_width_, ' ');
    line += '\r';
  }
  platform::WriteText(out_, line);
  std::fflush(out_);
  drawn_ = false;
  drawn_width_ = 0;
}

void TerminalProgress::ClearAfterSignal() {
  const int width = g_shown_width.exchange(-1);
  if (width >= 0) platform::ClearLineAfterSignal(g_shown_stream, width);
}

}  // namespace corvell::cli
