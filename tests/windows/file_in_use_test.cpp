// corvell-export.exe while another program holds its files, as Excel holds a CSV it shows:
// the run fails with a line naming the file, the earlier export file stays as it was, and no
// temporary file is left behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/windows/program_run.h"

namespace {

namespace fs = std::filesystem;

// The names of the exported tables in the database `path`, sorted, comma-separated.
std::string TablesOf(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string names;
  if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                       "'corvell%' ORDER BY name",
                       -1, &stmt, nullptr);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      if (!names.empty()) names += ',';
      names += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return names;
}

using ExportRun = corvell::test::ProgramRun;
using corvell::test::ReadAll;

// Runs corvell-export.exe with `arguments` in `folder`.
ExportRun Export(const fs::path& folder, const std::wstring& arguments) {
  ExportRun run =
      corvell::test::RunInFolder(folder, corvell::test::QuotedExporter() + L" " + arguments);
  run.errors = run.out + run.errors;
  return run;
}

class FileInUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvell-in-use-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const char* name : {"long.db", "long.px", "time.db"}) {
      fs::copy_file(fs::path(CORVELL_TEST_DATA) / "tables" / "fields" / name, folder_ / name);
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  bool OnlyExpectedFiles() const {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "long.db" && name != "long.px" && name != "time.db" && name != "long.csv" &&
          name != "stdout.txt" && name != "stderr.txt" && name != "out.sqlite") {
        ADD_FAILURE() << "left behind: " << name;
        return false;
      }
    }
    return true;
  }

  // Exports with `arguments`, then again while another program shows the file `name` they wrote
  // (as a viewer does: it may be read, not written, renamed or removed). The second run fails
  // with a line naming the file, which stays as it was, and leaves nothing behind. Returns it.
  ExportRun RunWhileShown(const std::wstring& arguments, const std::string& name) {
    const ExportRun first = Export(folder_, arguments);
    EXPECT_EQ(first.exit_code, 0u) << first.errors;
    const std::string earlier = ReadAll(folder_ / name);
    EXPECT_FALSE(earlier.empty());
    const HANDLE viewer = CreateFileW((folder_ / name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(viewer, INVALID_HANDLE_VALUE);
    const ExportRun second = Export(folder_, arguments);
    CloseHandle(viewer);
    EXPECT_EQ(second.exit_code, 1u);
    EXPECT_NE(second.errors.find(name + " is in use by another program"), std::string::npos)
        << second.errors;
    EXPECT_EQ(ReadAll(folder_ / name), earlier);
    EXPECT_TRUE(OnlyExpectedFiles());
    return second;
  }

  fs::path folder_;
};

TEST_F(FileInUseTest, AnExportFileHeldOpenIsKeptAndNamed) {
  const ExportRun second = RunWhileShown(L"--all-fields long.db", "long.csv");
  EXPECT_EQ(second.errors.find("\n", second.errors.find('\n') + 1), std::string::npos)
      << "one line: " << second.errors;

  // Closed again, the next run replaces it.
  const ExportRun third = Export(folder_, L"--all-fields long.db");
  EXPECT_EQ(third.exit_code, 0u) << third.errors;
  EXPECT_TRUE(OnlyExpectedFiles());
}

// The life of a database: made in the place of an empty file, replaced, added to, kept while
// another program holds it, replaced and added to again once it lets go.
TEST_F(FileInUseTest, ADatabaseHeldOpenIsKeptAndNamed) {
  { std::ofstream empty(folder_ / "out.sqlite"); }
  RunWhileShown(L"--sqlite out.sqlite long.db", "out.sqlite");
  EXPECT_EQ(TablesOf(folder_ / "out.sqlite"), "long");
  RunWhileShown(L"--sqlite out.sqlite --append time.db", "out.sqlite");
  EXPECT_EQ(TablesOf(folder_ / "out.sqlite"), "long,time");

  const ExportRun replaced = Export(folder_, L"--sqlite out.sqlite time.db");
  EXPECT_EQ(replaced.exit_code, 0u) << replaced.errors;
  EXPECT_EQ(TablesOf(folder_ / "out.sqlite"), "time");
  const ExportRun appended = Export(folder_, L"--sqlite out.sqlite --append long.db");
  EXPECT_EQ(appended.exit_code, 0u) << appended.errors;
  EXPECT_EQ(TablesOf(folder_ / "out.sqlite"), "long,time");
  EXPECT_TRUE(OnlyExpectedFiles());
}

// An earlier export that cannot be replaced for another reason says which; it stays as it was.
TEST_F(FileInUseTest, ARefusedExportFileSaysWhy) {
  ASSERT_EQ(Export(folder_, L"--all-fields long.db").exit_code, 0u);
  const fs::path csv = folder_ / "long.csv";
  const std::string earlier = ReadAll(csv);

  // Held by a program that shares reading and writing but not its removal.
  const HANDLE holder = CreateFileW(csv.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const ExportRun held = Export(folder_, L"--all-fields long.db");
  CloseHandle(holder);
  EXPECT_EQ(held.exit_code, 1u);
  EXPECT_NE(held.errors.find("long.csv is in use by another program"), std::string::npos)
      << held.errors;

  // Read-only (attrib +r).
  ASSERT_TRUE(SetFileAttributesW(csv.c_str(), FILE_ATTRIBUTE_READONLY));
  const ExportRun read_only = Export(folder_, L"--all-fields long.db");
  SetFileAttributesW(csv.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_only.exit_code, 1u);
  EXPECT_NE(read_only.errors.find("long.csv is read-only; it is kept"), std::string::npos)
      << read_only.errors;
  EXPECT_EQ(ReadAll(csv), earlier);
  EXPECT_TRUE(OnlyExpectedFiles());

  // A folder at the export name.
  fs::remove(csv);
  fs::create_directory(csv);
  const ExportRun folder = Export(folder_, L"--all-fields long.db");
  EXPECT_EQ(folder.exit_code, 1u);
  EXPECT_NE(folder.errors.find("long.csv is a folder; nothing is written to it"),
            std::string::npos)
      << folder.errors;
}

TEST_F(FileInUseTest, ATableHeldExclusivelyIsBusy) {
  // A program that has the table open for itself alone (Paradox with an exclusive lock).
  const HANDLE owner = CreateFileW((folder_ / "long.db").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(owner, INVALID_HANDLE_VALUE);
  const ExportRun run = Export(folder_, L"--all-fields long.db");
  CloseHandle(owner);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.errors.find("long.db"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("in use by another program"), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(folder_ / "long.csv"));
}

}  // namespace
