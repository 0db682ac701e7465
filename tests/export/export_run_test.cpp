// The export run's steps over a scripted table: settings, progress figures, record lines,
// quoting, the settings snapshot, and failures that leave an earlier export file untouched.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "export/export_walk.h"
#include "export/format_settings.h"
#include "tests/export/export_test_util.h"

namespace corvell {
namespace {

using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::RecordingView;
using testing_util::ScratchDir;
using testing_util::WriteFile;

struct ScriptedRecord {
  std::string clli;
  std::string item;
  std::string weight;
  // Raw bytes each array field delivers (fewer than 128 leave the rest of the buffer alone).
  std::array<std::vector<uint8_t>, 3> arrays;
};

std::vector<uint8_t> Doubles(std::initializer_list<double> values) {
  std::vector<uint8_t> bytes(values.size() * 8);
  size_t offset = 0;
  for (double value : values) {
    std::memcpy(bytes.data() + offset, &value, 8);
    offset += 8;
  }
  return bytes;
}

// A table with TTable's operations that plays back a list of records and logs the settings.
class ScriptedTable {
 public:
  class Field {
   public:
    Field(const ScriptedTable& table, std::string name) : table_(table), name_(std::move(name)) {}
    void GetText(std::string& out, const FormatSettings&) const {
      const ScriptedRecord& r = table_.Current();
      out = name_ == "CLLI" ? r.clli : name_ == "ITEM" ? r.item : r.weight;
    }
    bool GetData(std::span<uint8_t> dest) const {
      const auto& bytes = table_.Current().arrays[ArrayIndex()];
      EXPECT_EQ(dest.size(), 128u);
      const size_t size = std::min(bytes.size(), dest.size());
      if (size > 0) std::memcpy(dest.data(), bytes.data(), size);
      return size > 0;
    }

   private:
    size_t ArrayIndex() const { return name_ == "Total Inv" ? 0 : name_ == "VS Inv" ? 1 : 2; }
    const ScriptedTable& table_;
    std::string name_;
  };

  std::vector<ScriptedRecord> records;
  std::optional<int32_t> record_count;  // the count reported; the number of records if unset
  std::string missing_field;            // a field the table lacks
  bool fail_open = false;
  std::vector<std::string> log;

  void SetActive(bool active) {
    log.push_back(active ? "open" : "close");
    if (active && fail_open) throw EDatabaseError("cannot open");
    active_ = active;
  }
  void SetDatabaseName(const std::string& v) { log.push_back("DatabaseName=" + v); }
  void SetTableName(const std::string& v) { log.push_back("TableName=" + v); }
  void SetTableType(TTableType v) {
    log.push_back(v == TTableType::ttDefault ? "TableType=ttDefault" : "TableType=?");
  }
  void SetExclusive(bool v) { log.push_back(v ? "Exclusive=true" : "Exclusive=false"); }
  void SetIndexName(const std::string& v) { log.push_back("IndexName=" + v); }
  void SetIndexFieldNames(const std::string& v) { log.push_back("IndexFieldNames=" + v); }
  void First() { position_ = 0; }
  void Next() {
    if (position_ < records.size()) ++position_;
  }
  bool Eof() const { return position_ >= records.size(); }
  int32_t RecordCount() const {
    return record_count ? *record_count : static_cast<int32_t>(records.size());
  }
  Field FieldByName(std::string_view name) const {
    if (!active_ || name == missing_field) {
      throw EDatabaseError("Table1: Field '" + std::string(name) + "' not found");
    }
    return Field(*this, std::string(name));
  }
  const ScriptedRecord& Current() const { return records.at(position_); }

 private:
  bool active_ = false;
  size_t position_ = 0;
};

std::string Zeros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
  return text;
}

class ExportRunTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatSettings(FormatSettings{}); }
  void TearDown() override { SetFormatSettings(FormatSettings{}); }

  void Run(ScriptedTable& table, RecordingView& view, const std::string& chosen = "INVENT.DB") {
    export_walk::RunExportTable(table, dir_.Path() + "/tables/" + chosen, view,
                                ExportOptions{dir_.Path()});
  }
  std::string Output(const std::string& name = "INVENT.TXT") { return ReadFile(dir_ / name); }

  ScratchDir dir_;
};

TEST(ExportFileNameTest, DropsThreeCharactersAndAddsTxt) {
  struct Case {
    const char* chosen;
    const char* name;
  };
  const Case cases[] = {
      {"/data/INVENT.DB", "INVENT.TXT"},
      {"inv.db", "inv.TXT"},
      {"stock.dbf", "stock..TXT"},
      {"/x/abc", ".TXT"},
      {"ab", ".TXT"},
      {"", ".TXT"},
      {"/data/", ".TXT"},
      {"C:\\data\\INVENT.DB", "C:\\data\\INVENT.TXT"},
      {"a/b.c/NAME.db", "NAME.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(ExportFileName(c.chosen), c.name);
  }
}

TEST(ProgressArithmeticTest, StepAndValue) {
  struct Case {
    int32_t total;
    int32_t step;
  };
  for (const Case& c : {Case{0, 1}, Case{-1, 1}, Case{99, 1}, Case{199, 1}, Case{200, 2},
                        Case{250, 2}, Case{2500, 25}, Case{-250, -2}}) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(ProgressStep(c.total), c.step);
  }
  EXPECT_EQ(ProgressValue(249, 2), 124);
  EXPECT_EQ(ProgressValue(65536 + 7, 1), 7);  // cut to the low 16 bits
  EXPECT_EQ(ProgressValue(-1, 1), 0xFFFF);
}

TEST_F(ExportRunTest, AppliesTheSettingsInOrderAndExportsAnEmptyTable) {
  WriteFile(dir_ / "INVENT.TXT", "an earlier export\r\n");
  ScriptedTable table;
  RecordingView view;
  view.SetLabelCaption("l_Progress");
  view.events.clear();
  Run(table, view);
  const std::string tables = dir_.Path() + "/tables/";
  EXPECT_EQ(table.log,
            (std::vector<std::string>{"close", "DatabaseName=" + tables, "TableName=INVENT.DB",
                                      "TableType=ttDefault", "Exclusive=true",
                                      "IndexName=", "IndexFieldNames=CLLI;ITEM", "open", "close"}));
  EXPECT_EQ(view.events, (std::vector<std::string>{"progress 0", "gauge shown", "label shown",
                                                   "gauge hidden", "label hidden"}));
  EXPECT_EQ(view.captions, std::vector<std::string>{"l_Progress"});
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(DirNames(dir_.Path()), std::vector<std::string>{"INVENT.TXT"});
}

TEST_F(ExportRunTest, ProgressFollowsTheDocumentedFigures) {
  struct Case {
    int records;
    std::optional<int32_t> count;
    size_t captions;
    const char* first;
    const char* last;
    int first_record_at_100;  // 1-based record whose message pass first finds the gauge at 100
    int first_rewrite_every;  // from this record on, every record rewrites the label (0: none)
  };
  const Case cases[] = {
      {0, {}, 0, nullptr, nullptr, 0, 0},           {1, {}, 0, nullptr, nullptr, 0, 0},
      {150, {}, 149, "1/150", "149/150", 102, 2},   {250, {}, 148, "2/250", "249/250", 202, 203},
      {2500, {}, 99, "25/2500", "2475/2500", 0, 0}, {4, -1, 3, "1/-1", "3/-1", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    ScriptedTable table;
    table.records.assign(static_cast<size_t>(c.records), ScriptedRecord{"C", "I", "W", {}});
    table.record_count = c.count;
    RecordingView view;
    Run(table, view);
    EXPECT_EQ(view.gauge_at_pass.size(), static_cast<size_t>(c.records));
    ASSERT_EQ(view.captions.size(), c.captions);
    if (c.first) {
      EXPECT_EQ(view.captions.front(), c.first);
      EXPECT_EQ(view.captions.back(), c.last);
    }
    if (c.first_record_at_100 > 0) {
      const auto at_100 = std::find(view.gauge_at_pass.begin(), view.gauge_at_pass.end(), 100);
      EXPECT_EQ(at_100 - view.gauge_at_pass.begin() + 1, c.first_record_at_100);
      EXPECT_TRUE(std::all_of(at_100, view.gauge_at_pass.end(), [](int v) { return v == 100; }));
    }
    if (c.first_rewrite_every > 0) {
      // The captions of the last records name every counter from that record on.
      const int from = c.first_rewrite_every - 1;
      const size_t tail = static_cast<size_t>(c.records - from);
      ASSERT_GE(view.captions.size(), tail);
      for (size_t i = 0; i < tail; ++i) {
        const int counter = from + static_cast<int>(i);
        EXPECT_EQ(view.captions[view.captions.size() - tail + i],
                  std::to_string(counter) + "/" + std::to_string(table.RecordCount()));
      }
    }
    EXPECT_EQ(view.events.back(), "label hidden");
    const std::string output = Output();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), c.records);
  }
}

TEST_F(ExportRunTest, WritesRecordLinesWithZeroFilledArrays) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ScriptedTable table;
  table.records.push_back({"ABCD", "12", "1.5", {}});
  table.records.push_back({"B",
                           "7",
                           "",
                           {Doubles({0.1, -1.5, 1e15, 1.0 / 3, -0.0, 4.9406564584124654e-324}),
                            Doubles({inf, -inf, nan}), Doubles({2.0})}});
  // A field that delivers nothing after one that delivered data: its buffer starts at zero.
  table.records.push_back({"C", "8", "x", {Doubles({5.0}), {}, {}}});
  RecordingView view;
  Run(table, view);
  EXPECT_EQ(Output(), "ABCD,12,1.5," + Zeros(48) + "\r\n" +
                          "B,7,,0.1,-1.5,1E15,0.333333333333333,0,4.94065645841247E-324," +
                          Zeros(10) + ",INF,INF,NAN," + Zeros(13) + ",2," + Zeros(15) + "\r\n" +
                          "C,8,x,5," + Zeros(47) + "\r\n");
}

TEST_F(ExportRunTest, QuotesValuesThatWouldBreakTheLine) {
  ScriptedTable table;
  table.records.push_back({"A,B", "say \"hi\"", "\"x", {}});
  table.records.push_back({"line\r\nbreak", "", "plain", {}});
  RecordingView view;
  Run(table, view);
  EXPECT_EQ(Output(), "\"A,B\",say \"hi\",\"\"\"x\"," + Zeros(48) + "\r\n" +
                          "\"line\r\nbreak\",,plain," + Zeros(48) + "\r\n");
}

TEST_F(ExportRunTest, KeepsTheDecimalSeparatorOfTheRunsStart) {
  FormatSettings comma;
  comma.decimal_separator = ',';
  SetFormatSettings(comma);
  ScriptedTable table;
  for (int i = 0; i < 3; ++i) table.records.push_back({"C", "I", "W", {Doubles({-1.5, 2.0})}});
  RecordingView view;
  // A settings change handled during the run applies from the next run on.
  view.on_pass = [] { SetFormatSettings(FormatSettings{}); };
  Run(table, view);
  const std::string line = "C,I,W,\"-1,5\",2," + Zeros(46) + "\r\n";
  EXPECT_EQ(Output(), line + line + line);
}

TEST_F(ExportRunTest, FailuresLeaveAnEarlierExportFileUntouched) {
  struct Case {
    const char* name;
    std::string missing_field;
    bool fail_open;
    bool signalling_nan;
    const char* class_name;
    const char* message;
    int passes;  // message passes before the failure
  };
  const Case cases[] = {
      {"open fails", "", true, false, "EDatabaseError", "cannot open", 0},
      {"missing Weight", "Weight", false, false, "EDatabaseError",
       "Table1: Field 'Weight' not found", 1},
      {"missing CLLI", "CLLI", false, false, "EDatabaseError", "Table1: Field 'CLLI' not found", 1},
      {"missing array", "VIS Inv", false, false, "EDatabaseError",
       "Table1: Field 'VIS Inv' not found", 1},
      {"signalling NaN", "", false, true, "EInvalidOp", "Invalid floating point operation", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "INVENT.TXT", "earlier\r\n");
    ScriptedTable table;
    table.missing_field = c.missing_field;
    table.fail_open = c.fail_open;
    // The bad value comes after enough records to fill the output buffer several times.
    table.records.assign(c.signalling_nan ? 5000 : 3, ScriptedRecord{"C", "I", "W", {}});
    if (c.signalling_nan) {
      const uint64_t bits = 0x7FF0000000000001ull;
      std::vector<uint8_t> bytes(8);
      std::memcpy(bytes.data(), &bits, 8);
      table.records[3999].arrays[1] = bytes;
    }
    RecordingView view;
    try {
      Run(table, view);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(static_cast<int>(view.gauge_at_pass.size()), c.passes);
    EXPECT_EQ(view.events.front(), "progress 0");
    EXPECT_NE(view.events.back(), "label hidden");
    EXPECT_EQ(Output(), "earlier\r\n");
    EXPECT_EQ(DirNames(dir_.Path()), std::vector<std::string>{"INVENT.TXT"});
  }
}

}  // namespace
}  // namespace corvell
