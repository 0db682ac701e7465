#include "ui/logic/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "base/errors.h"
#include "export/temp_file_cleanup.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;

TEST(FrameTest, ErrorBoxTextIsNothingForTheSilentAbortAndTheMessageWithThePeriodRule) {
  EXPECT_FALSE(ErrorBoxText(EAbort("")).has_value());
  EXPECT_EQ(ErrorBoxText(std::runtime_error("Disk full")), "Disk full.");
  EXPECT_EQ(ErrorBoxText(std::runtime_error("Done.")), "Done.");
  EXPECT_EQ(ErrorBoxText(std::runtime_error("")), "");
}

// A damaged table's message ends with what the user can do about it; other engine failures
// (a missing table) do not.
TEST(FrameTest, ErrorBoxTextOfADamagedTableNamesTheRescue) {
  const std::string damaged =
      ErrorBoxText(EDBEngineError("Block is damaged.\r\nBlock 17: the back-link "
                                  "names block 3 instead of 16",
                                  {{0x2302, 0, ""}}))
          .value();
  EXPECT_EQ(damaged,
            "Block is damaged.\r\nBlock 17: the back-link names block 3 instead of 16\r\nThe "
            "table is damaged. \"corvell-export --verify TABLE\" shows what is wrong; "
            "\"corvell-export --salvage --all-fields TABLE\" exports every record that can be "
            "trusted.");
  EXPECT_EQ(ErrorBoxText(EDBEngineError("Table does not exist.", {{0x2729, 0, ""}})),
            "Table does not exist.");
}

TEST(FrameTest, QuitTakenTwiceEndsOnce) {
  QuitState quit;
  EXPECT_FALSE(quit.Terminated());
  quit.Taken();
  quit.Taken();
  EXPECT_TRUE(quit.Terminated());
}

TEST(FrameTest, TitleStemIsTheFileNameCutAtItsFirstPeriod) {
  EXPECT_EQ(TitleStem("/usr/bin/RURA2DIR.EXE"), "RURA2DIR");
  EXPECT_EQ(TitleStem("My.Tool.exe"), "My");
  EXPECT_EQ(TitleStem("/opt/corvell"), "corvell");
  EXPECT_EQ(TitleStem("/opt/.hidden"), "");
  EXPECT_EQ(TitleStem(L"C:\\TOOLS\\RURA2DIR.EXE"), L"RURA2DIR");
  EXPECT_EQ(TitleStem(L"D:\\a.b\\My.Tool.exe"), L"My");
  EXPECT_EQ(TitleStem(L"report.exe"), L"report");
}

// The session's end removes the run's temporary file, keeps the earlier export file and ends the
// process with code 0 (run in a child process).
TEST(FrameTest, EndWithSessionRemovesTheRunsTemporaryFileAndEndsWithCodeZero) {
  char pattern[] = "/tmp/corvell-frame-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path temp = dir / ".INVENT.TXT.tmp1";
  const fs::path earlier = dir / "INVENT.TXT";
  std::ofstream(temp) << "half";
  std::ofstream(earlier) << "earlier";
  EXPECT_EXIT(
      {
        RegisterTempFile(temp.c_str());
        EndWithSession();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(earlier));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvell
