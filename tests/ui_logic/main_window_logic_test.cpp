// The window's logic driven through a recording view, on real tables: what Open, Exit and the
// run ask of the window, with no toolkit.
#include "ui/logic/main_window_logic.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "tableaccess/ttable.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The window as the logic sees it: the widgets' states, what the dialog is asked and answers.
class RecordingView : public MainWindowView {
 public:
  int GaugeProgress() const override { return gauge; }
  void SetGaugeProgress(int value) override { gauge = std::clamp(value, 0, 100); }
  void SetGaugeVisible(bool visible) override { gauge_visible = visible; }
  void SetLabelVisible(bool visible) override { label_visible = visible; }
  void SetLabelCaption(const std::string& text) override { caption = text; }
  void SetOpenEnabled(bool enabled) override { open_enabled = enabled; }
  std::optional<std::string> RunOpenDialog(const std::string& file_name) override {
    dialog_given.push_back(file_name);
    return answer ? answer() : std::nullopt;
  }
  void CloseWindow() override { logic->CloseRequested(); }
  void PostQuitRequest() override { ++quit_requests; }
  void ProcessMessages() override {
    ++passes;
    if (on_pass) on_pass();
  }
  void FocusMainWindow() override { ++focus_returns; }

  MainWindowLogic* logic = nullptr;
  int gauge = 50;
  bool gauge_visible = true;
  bool label_visible = true;
  std::string caption = "l_Progress";
  bool open_enabled = true;
  std::function<std::optional<std::string>()> answer;
  std::function<void()> on_pass;
  std::vector<std::string> dialog_given;
  int quit_requests = 0;
  int passes = 0;
  int focus_returns = 0;
};

class MainWindowLogicTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "corvell-logic-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    view_.logic = &logic_;
    logic_.SetPassInterval(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(dir_);
  }

  void WriteTable(const fs::path& path, size_t records) {
    std::vector<pxfixture::ExportRecord> rows;
    for (size_t i = 0; i < records; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, records, 9));
    pxfixture::WriteExportLayoutTable(path.string(), rows);
  }

  fs::path saved_cwd_;
  fs::path dir_;
  TTable table_{"Table1"};
  RecordingView view_;
  MainWindowLogic logic_{view_, table_};
};

TEST_F(MainWindowLogicTest, ShowHidesGaugeAndLabel) {
  logic_.Show();
  EXPECT_FALSE(view_.gauge_visible);
  EXPECT_FALSE(view_.label_visible);
  EXPECT_EQ(view_.caption, "l_Progress");
}

// Cancel starts nothing and leaves FileName; a confirmed table is exported into its folder; the
// next dialog starts from the path confirmed last; the keyboard goes back to the window after each.
TEST_F(MainWindowLogicTest, CancelStartsNothingAndAConfirmedTableIsExported) {
  const fs::path table = dir_ / "INVENT.DB";
  WriteTable(table, 25);
  logic_.Show();
  logic_.Open();
  EXPECT_EQ(view_.dialog_given, std::vector<std::string>{""});
  EXPECT_EQ(logic_.FileName(), "");
  EXPECT_EQ(view_.passes, 0);
  EXPECT_EQ(view_.focus_returns, 1);

  // During the run: Open disabled, a second Open (from a message pass) does nothing, and Exit
  // (twice) only posts the quit request; the run goes on to its end.
  bool checked = false;
  view_.on_pass = [&] {
    if (checked) return;
    checked = true;
    EXPECT_TRUE(logic_.ExportRunning());
    EXPECT_FALSE(view_.open_enabled);
    EXPECT_TRUE(view_.gauge_visible);
    logic_.Open();
    logic_.Exit();
    logic_.Exit();
  };
  view_.answer = [&] { return table.string(); };
  logic_.Open();
  EXPECT_TRUE(checked);
  EXPECT_EQ(view_.dialog_given.size(), 2u);  // the Open inside the run showed no dialog
  EXPECT_EQ(view_.quit_requests, 2);
  EXPECT_EQ(Lines(ReadFile(dir_ / "INVENT.TXT")), 25);
  EXPECT_EQ(fs::current_path(), dir_);
  EXPECT_EQ(logic_.FileName(), table.string());
  EXPECT_FALSE(logic_.ExportRunning());
  EXPECT_TRUE(view_.open_enabled);
  EXPECT_FALSE(view_.gauge_visible);
  EXPECT_FALSE(view_.label_visible);
  EXPECT_GE(view_.passes, 25);
  EXPECT_EQ(view_.focus_returns, 2);

  view_.answer = nullptr;
  logic_.Open();
  EXPECT_EQ(view_.dialog_given.back(), table.string());
}

// The export file is named after the table file as it is spelt in its folder.
TEST_F(MainWindowLogicTest, ExportFileTakesTheNameOfTheTableFileFound) {
  struct Case {
    const char* file;
    const char* typed;
    const char* export_file;
  } const cases[] = {
      {"INVENT.DB", "invent.db", "INVENT.TXT"},
      {"INVENT.DB", "Invent.Db", "INVENT.TXT"},
      {"stock.db", "STOCK.DB", "stock.TXT"},
      {"Parts.db", "Parts.db", "Parts.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const fs::path folder = dir_ / (std::string("t-") + c.typed);
    fs::create_directories(folder);
    WriteTable(folder / c.file, 3);
    const std::string typed = (folder / c.typed).string();
    view_.answer = [&] { return typed; };
    logic_.Open();
    EXPECT_EQ(logic_.FileName(), typed);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".TXT") written.push_back(name);
    }
    EXPECT_EQ(written, std::vector<std::string>{c.export_file});
    EXPECT_EQ(Lines(ReadFile(folder / c.export_file)), 3);
  }
}

// A failed run leaves the handler with its error; Open is available again, and the error names
// the path as chosen.
TEST_F(MainWindowLogicTest, AFailedRunThrowsAndOpenIsAvailableAgain) {
  const std::string missing = (dir_ / "NOWHERE.db").string();
  view_.answer = [&] { return missing; };
  try {
    logic_.Open();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("NOWHERE.db"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(logic_.ExportRunning());
  EXPECT_TRUE(view_.open_enabled);
  EXPECT_EQ(logic_.FileName(), missing);
  EXPECT_FALSE(fs::exists(dir_ / "NOWHERE.TXT"));
}

}  // namespace
}  // namespace corvell
