#include "cli/terminal_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace corvell::cli {
namespace {

TEST(TerminalProgressTest, BarNeverReachesTheLastColumn) {
  const std::string names[] = {"INVENT.DB", "a/very/long/path/to/some/folder/of/tables/INVENT.DB",
                               "Größe/Ärger.db", ""};
  for (const std::string& name : names) {
    for (int columns = 0; columns <= 200; ++columns) {
      for (const int32_t total : {-1, 0, 1, 3001, 2'000'000'000}) {
        SCOPED_TRACE(name + " " + std::to_string(columns) + " " + std::to_string(total));
        const std::string bar = TerminalProgress::BarText(name, 1500, total, 2.5, columns);
        EXPECT_LE(TerminalProgress::TextWidth(bar), static_cast<size_t>(std::max(columns - 1, 0)));
        EXPECT_EQ(bar.find_first_of("\r\n"), std::string::npos);
      }
    }
  }
}

TEST(TerminalProgressTest, WhatFitsAtEachWidth) {
  // Wide: everything, the bar at most 40 wide.
  EXPECT_EQ(TerminalProgress::BarText("INVENT.DB", 1500, 3000, 2.0, 120),
            "INVENT.DB [####################....................]  50% 1500/3000  750 rec/s  0:02 "
            "left");
  // 80 columns: the bar shrinks to fit.
  const std::string at80 = TerminalProgress::BarText("INVENT.DB", 1500, 3000, 2.0, 80);
  EXPECT_EQ(at80.size(), 79u) << at80;
  EXPECT_EQ(at80.rfind("INVENT.DB [#", 0), 0u) << at80;
  // Narrow: a long name is shortened in front; then rate and time left go, then the name, then
  // the counts.
  EXPECT_EQ(TerminalProgress::BarText("INVENT.DB", 1500, 3000, 2.0, 50),
            "INVENT.DB [###########...........]  50% 1500/3000");
  EXPECT_EQ(TerminalProgress::BarText("some/folder/INVENT.DB", 1500, 3000, 2.0, 70),
            "...folder/INVENT.DB [#####.....]  50% 1500/3000  750 rec/s  0:02 left");
  EXPECT_EQ(TerminalProgress::BarText("some/folder/INVENT.DB", 1500, 3000, 2.0, 30),
            "[######......]  50% 1500/3000");
  EXPECT_EQ(TerminalProgress::BarText("INVENT.DB", 1500, 3000, 2.0, 12), "50%");
  // Unknown total: the count, then the rate.
  EXPECT_EQ(TerminalProgress::BarText("T.DB", 1500, -1, 2.0, 80), "T.DB 1500 records  750 rec/s");
  EXPECT_EQ(TerminalProgress::BarText("T.DB", 1500, -1, 2.0, 16), "1500 records");
}

}  // namespace
}  // namespace corvell::cli
