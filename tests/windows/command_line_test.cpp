// corvell-export.exe typed into cmd.exe: wildcards that the program expands itself, /?, a
// quotation mark left in an argument by the quoting, and names typed with a trailing space or
// dot or without their extension. (The console's own behaviour needs a terminal:
// console_test.py.)
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/windows/program_run.h"

namespace {

namespace fs = std::filesystem;
using corvell::test::ProgramRun;
using corvell::test::ReadAll;

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvell-command-line-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "data");
    const fs::path tables = fs::path(CORVELL_TEST_DATA) / "tables" / "fields";
    for (const char* name : {"long.db", "long.px", "time.db"}) {
      fs::copy_file(tables / name, folder_ / name);
      fs::copy_file(tables / name, folder_ / "data" / name);
    }
    for (const char* name : {"INVENT.DB", "INVENT.PX"}) {
      fs::copy_file(fs::path(CORVELL_SOURCE_DIR) / "samples" / name, folder_ / name);
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  // `line` typed into cmd.exe in the test's folder.
  ProgramRun Typed(const std::wstring& line) {
    return corvell::test::RunInFolder(folder_, L"cmd.exe /s /c \"" + line + L"\"");
  }
  ProgramRun Exporter(const std::wstring& arguments) {
    return Typed(corvell::test::QuotedExporter() + L" " + arguments);
  }

  // The names in `folder` that end in `extension`, sorted.
  std::vector<std::string> Files(const fs::path& folder, const std::string& extension) const {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= extension.size() &&
          name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(CommandLineTest, WildcardsAreExpandedInTheFolderGiven) {
  struct Case {
    std::wstring arguments;
    DWORD exit_code;
    std::vector<std::string> exports;  // in out/
    std::string error;                 // a line on standard error; "" for none
  };
  const Case cases[] = {
      {L"*.DB", 0, {"INVENT.csv", "long.csv", "time.csv"}, ""},
      {L"data\\*.db", 0, {"long.csv", "time.csv"}, ""},
      {L"data/T*", 0, {"time.csv"}, ""},
      {L"L?NG.DB", 0, {"long.csv"}, ""},
      {L"*.xyz time.db", 1, {"time.csv"},
       "corvell-export: *.xyz: no file matches this pattern\r\n"},
      {L"data\\*.xyz", 1, {}, "corvell-export: data\\*.xyz: no file matches this pattern\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
    fs::remove_all(folder_ / "out");
    const ProgramRun run = Exporter(L"-q --all-fields -o out " + c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.errors;
    EXPECT_EQ(Files(folder_ / "out", ".csv"), c.exports);
    EXPECT_EQ(run.errors, c.error);
  }
}

TEST_F(CommandLineTest, SlashQuestionMarkShowsTheHelp) {
  const ProgramRun run = Exporter(L"/?");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out.rfind("Usage: corvell-export", 0), 0u) << run.out << run.errors;
}

TEST_F(CommandLineTest, AQuotationMarkKeptByABackslashIsNamed) {
  const ProgramRun run = Exporter(L"-o \"Mein Export Ordner\\\" long.db");
  EXPECT_EQ(run.exit_code, 2u);
  EXPECT_NE(run.errors.find("--output-dir was read as 'Mein Export Ordner\" long.db'"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("write \"Mein Export Ordner\" without the last backslash"),
            std::string::npos)
      << run.errors;
  EXPECT_FALSE(fs::exists(folder_ / "Mein Export Ordner\" long.db"));
}

// The export is named after the table file as its folder spells it, whatever the name typed.
TEST_F(CommandLineTest, TheExportIsNamedAfterTheTableFile) {
  for (const std::wstring typed : {L"\"INVENT.DB \"", L"INVENT.DB.", L"invent", L"invent.db"}) {
    SCOPED_TRACE(std::string(typed.begin(), typed.end()));
    std::ofstream(folder_ / "INVENT.TXT") << "stale";
    const ProgramRun run = Exporter(L"-q " + typed);
    EXPECT_EQ(run.exit_code, 0u) << run.errors;
    EXPECT_EQ(Files(folder_, ".TXT"), std::vector<std::string>{"INVENT.TXT"});
    EXPECT_NE(ReadAll(folder_ / "INVENT.TXT"), "stale");
    fs::remove(folder_ / "INVENT.TXT");
  }
  // Where no export exists yet, its name takes the table file's letter case.
  EXPECT_EQ(Exporter(L"-q invent").exit_code, 0u);
  EXPECT_EQ(Files(folder_, ".TXT"), std::vector<std::string>{"INVENT.TXT"});
}

}  // namespace

