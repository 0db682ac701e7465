// TTable on tables written for the test: crafted field values, passwords, read-only files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/bytes.h"
#include "base/errors.h"
#include "engine/engine_errors.h"
#include "export/format_settings.h"
#include "tableaccess/ttable.h"
#include "tests/support/px_fixture.h"
#include "tests/support/x_fixture.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;
namespace px = pxfixture;

const std::string kTables = std::string(CORVELL_TEST_DATA) + "/tables/";

FormatSettings TestSettings() {
  FormatSettings settings;
  settings.decimal_separator = ',';
  settings.date_separator = '.';
  settings.short_date_format = "dd/mm/yyyy";
  settings.long_time_format = "hh:mm:ss";
  return settings;
}

// A double in the file's form (big-endian, sign bit set for non-negative values, all bits
// inverted for negative ones), from its bit pattern.
std::string FileDouble(uint64_t bits) {
  bits = (bits >> 63) != 0 ? ~bits : (bits | (uint64_t{1} << 63));
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}
std::string FileDouble(double value) { return FileDouble(BitsFromDouble(value)); }
std::string FileShort(int16_t value) {
  const auto bits = static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000);
  return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits & 0xFF)};
}

uint16_t EngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A password prompt that plays a script: per showing, the passwords to add and to remove, and
// whether the user confirms.
struct PromptStep {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  bool remove_all = false;
  bool confirm = true;
};

PromptStep Step(std::vector<std::string> add, std::vector<std::string> remove = {},
                bool remove_all = false, bool confirm = true) {
  return PromptStep{std::move(add), std::move(remove), remove_all, confirm};
}
PromptStep Cancel() { return Step({}, {}, false, false); }

class ScriptedPrompt {
 public:
  explicit ScriptedPrompt(std::vector<PromptStep> steps) : steps_(steps.begin(), steps.end()) {
    TSession::Default().SetPasswordPrompt([this](TSession& session) {
      ++shown_;
      if (steps_.empty()) {
        ADD_FAILURE() << "prompt shown more often than scripted";
        return false;
      }
      const PromptStep step = steps_.front();
      steps_.pop_front();
      if (step.remove_all) session.RemoveAllPasswords();
      for (const std::string& p : step.add) session.AddPassword(p);
      for (const std::string& p : step.remove) session.RemovePassword(p);
      return step.confirm;
    });
  }
  ~ScriptedPrompt() { TSession::Default().SetPasswordPrompt(nullptr); }
  int Shown() const { return shown_; }
  bool Done() const { return steps_.empty(); }

 private:
  std::deque<PromptStep> steps_;
  int shown_ = 0;
};

class TTableFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSession::Default().RemoveAllPasswords();
    dir_ = fs::temp_directory_path() /
           ("corvell-ta-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    TSession::Default().SetPasswordPrompt(nullptr);
    TSession::Default().RemoveAllPasswords();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static void Configure(TTable& table, const std::string& directory, const std::string& name,
                        const std::string& index_fields = "") {
    table.Close();
    table.SetDatabaseName(directory);
    table.SetTableName(name);
    table.SetTableType(TTableType::ttDefault);
    table.SetExclusive(true);
    table.SetIndexName("");
    table.SetIndexFieldNames(index_fields);
  }

  std::string Dir() const { return dir_.string() + "/"; }

  fs::path dir_;
};

TEST_F(TTableFixtureTest, CraftedValuesGiveTheirTexts) {
  const uint64_t kSignallingNan = 0x7FF0000000000001;
  const double midnight = 63'716'198'400'000.0;  // 1 February 2020, 00:00:00.000
  px::ExportTableOptions options;
  options.key_fields = 0;
  options.omit_fields = {px::kItem, px::kWeight, px::kTotalInv, px::kVsInv, px::kVisInv};
  options.extra_fields = {{"TS", 0x15, 8}, {"N", 0x06, 8}, {"S", 0x03, 2}, {"M", 0x05, 8}};
  std::vector<px::ExportRecord> records(5);
  records[0].clli = "AB  ";
  records[0].extra = {FileDouble(midnight), FileDouble(0.1), FileShort(-5), FileDouble(12.5)};
  records[1].clli = "  x";
  records[1].extra = {FileDouble(midnight + 1000), FileDouble(kSignallingNan), "", ""};
  records[2].extra = {FileDouble(midnight + 500), FileDouble(1e15), FileShort(32767),
                      FileDouble(-0.5)};
  records[3].extra = {FileDouble(midnight + 999.6), FileDouble(-1.5), FileShort(-32767),
                      FileDouble(0.0)};
  records[4].extra = {FileDouble(86'399'999.0), "", "", ""};  // day 0, last millisecond
  px::WriteExportLayoutTable(Dir() + "CRAFT.DB", records, options);

  TTable table;
  Configure(table, Dir(), "CRAFT.DB");
  table.Open();
  const FormatSettings settings = TestSettings();
  struct Expected {
    const char* clli;
    const char* ts;
    const char* n;  // null: fails with EInvalidOp
    const char* s;
    const char* m;
  };
  const Expected rows[] = {
      {"AB  ", "01.02.2020", "0,1", "-5", "12,5"},
      {"  x", "01.02.2020 00:00:01", nullptr, "", ""},
      {"", "01.02.2020", "1E15", "32767", "-0,5"},
      {"", "01.02.2020 00:00:01", "-1,5", "-32767", "0"},
      {"", nullptr, "", "", ""},
  };
  std::string text;
  size_t row = 0;
  for (table.First(); !table.Eof(); table.Next(), ++row) {
    ASSERT_LT(row, std::size(rows));
    SCOPED_TRACE(row);
    const Expected& e = rows[row];
    table.FieldByName("CLLI").GetText(text, settings);
    EXPECT_EQ(text, e.clli);
    if (e.ts != nullptr) {
      table.FieldByName("TS").GetText(text, settings);
      EXPECT_EQ(text, e.ts);
    }
    if (e.n != nullptr) {
      table.FieldByName("N").GetText(text, settings);
      EXPECT_EQ(text, e.n);
    } else {
      try {
        table.FieldByName("N").GetText(text, settings);
        ADD_FAILURE() << "a signalling NaN has no text";
      } catch (const EInvalidOp& error) {
        EXPECT_EQ(error.Message(), "Invalid floating point operation");
      }
      std::array<uint8_t, 8> raw{};
      EXPECT_TRUE(table.FieldByName("n").GetData(raw));
      EXPECT_EQ(ReadU64LE(raw.data()), kSignallingNan) << "raw read keeps the bytes";
    }
    table.FieldByName("S").GetText(text, settings);
    EXPECT_EQ(text, e.s);
    table.FieldByName("M").GetText(text, settings);
    EXPECT_EQ(text, e.m);
  }
  EXPECT_EQ(row, std::size(rows));
  EXPECT_STREQ(table.FieldByName("TS").ClassName(), "TDateTimeField");
  EXPECT_STREQ(table.FieldByName("M").ClassName(), "TCurrencyField");
  EXPECT_STREQ(table.FieldByName("S").ClassName(), "TSmallintField");
}

TEST_F(TTableFixtureTest, ProtectedTablesAskForThePasswordOncePerRun) {
  TTable table;
  Configure(table, kTables + "encrypt/", "encrypted.db");
  // No prompt: as if cancelled.
  EXPECT_EQ(EngineCode([&] { table.Open(); }), engine::kErrInsufficientRights);
  EXPECT_FALSE(table.Active());
  {
    ScriptedPrompt prompt({Cancel()});
    EXPECT_EQ(EngineCode([&] { table.Open(); }), engine::kErrInsufficientRights);
    EXPECT_EQ(prompt.Shown(), 1);
  }
  {
    // A password added and removed again, then Remove all, then the wrong one and the right one.
    ScriptedPrompt prompt(
        {Step({"123"}, {"123"}), Step({"x"}, {}, true), Step({"wrong"}), Step({"123"})});
    table.Open();
    EXPECT_EQ(prompt.Shown(), 4);
    EXPECT_TRUE(prompt.Done());
  }
  std::vector<std::string> values;
  for (table.First(); !table.Eof(); table.Next()) {
    values.push_back(table.Fields()[0]->AsString() + " " + table.Fields()[1]->AsString());
  }
  EXPECT_EQ(values,
            (std::vector<std::string>{"1 Value 1", "2 Value 2", "3 Value 3", "4 Last one"}));
  table.Close();

  // Later opens of tables with that password do not ask again.
  ScriptedPrompt no_prompt({});
  struct Case {
    const char* table;
    const char* index_fields;
    std::vector<std::string> texts;  // first field, then the last field of each record
  };
  const Case cases[] = {
      {"encrypted.db", "", {"1", "Value 1", "2", "Value 2", "3", "Value 3", "4", "Last one"}},
      {"encrypted35.db", "", {"1", "Test 1", "2", "Test2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Configure(table, kTables + "encrypt/", c.table, c.index_fields);
    table.Open();
    std::vector<std::string> texts;
    for (table.First(); !table.Eof(); table.Next()) {
      texts.push_back(table.Fields().front()->AsString());
      texts.push_back(table.Fields().back()->AsString());
    }
    EXPECT_EQ(texts, c.texts);
  }
  Configure(table, kTables + "encrypt/", "encryptedmemo.db");
  table.Open();
  std::vector<size_t> sizes;
  std::string text;
  for (table.First(); !table.Eof(); table.Next()) {
    table.Fields().front()->GetText(text, TestSettings());
    sizes.push_back(text.size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{55855, 494832}));
  EXPECT_EQ(no_prompt.Shown(), 0);
}

TEST_F(TTableFixtureTest, TableWrittenWithAPasswordOpensOnlyWithIt) {
  std::vector<px::ExportRecord> records(3);
  const char* items[] = {"B-2", "A-1", "C-3"};
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].clli = "OFFICE";
    records[i].item = items[i];
    records[i].weight = std::to_string(i + 1);
    for (size_t v = 0; v < px::kArrayValues; ++v) {
      const double value = static_cast<double>(i * 100 + v);
      std::memcpy(records[i].total_inv.data() + 8 * v, &value, 8);
    }
  }
  px::ExportTableOptions options;
  options.password = "s3cret";
  px::WriteExportLayoutTable(Dir() + "LOCKED.DB", records, options);

  TTable table;
  Configure(table, Dir(), "LOCKED.DB", "CLLI;ITEM");
  {
    ScriptedPrompt prompt({Step({"123"}), Step({"S3CRET"}), Cancel()});
    EXPECT_EQ(EngineCode([&] { table.Open(); }), engine::kErrInsufficientRights);
    EXPECT_EQ(prompt.Shown(), 3);
  }
  ScriptedPrompt prompt({Step({"s3cret"})});
  table.Open();
  EXPECT_EQ(prompt.Shown(), 1);
  const FormatSettings settings = TestSettings();
  std::vector<std::string> items_walked;
  std::string text;
  std::array<uint8_t, 128> buffer{};
  for (table.First(); !table.Eof(); table.Next()) {
    table.FieldByName("item").GetText(text, settings);
    items_walked.push_back(text);
    buffer.fill(0);
    table.FieldByName("Total Inv").GetData(buffer);
    EXPECT_EQ(DoubleFromBits(ReadU64LE(buffer.data() + 8 * 15)),
              DoubleFromBits(ReadU64LE(buffer.data())) + 15);
  }
  EXPECT_EQ(items_walked, (std::vector<std::string>{"A-1", "B-2", "C-3"}));
}

// Opens the copy of a table in a directory the calling user may read but not write; returns a
// failure text, empty when the table opened read-only and walked.
std::string OpenReadOnlyCopy(const std::string& directory) {
  try {
    TTable table;
    table.SetDatabaseName(directory);
    table.SetTableName("long.db");
    table.SetExclusive(true);
    table.Open();
    if (!table.OpenedReadOnly()) return "not opened read-only";
    int records = 0;
    for (table.First(); !table.Eof(); table.Next()) ++records;
    if (records != 3) return "walked " + std::to_string(records) + " records";
    return "";
  } catch (const Error& e) {
    return e.ClassName() + ": " + e.Message();
  }
}

TEST_F(TTableFixtureTest, ReadOnlyTableOpensReadOnly) {
  for (const char* name : {"long.db", "long.px"}) {
    fs::copy_file(kTables + "fields/" + name, dir_ / name);
    fs::permissions(dir_ / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  if (geteuid() != 0) {
    EXPECT_EQ(OpenReadOnlyCopy(Dir()), "");
    return;
  }
  // Root may write any file: the open runs in a child process as an unprivileged user.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    std::string result = "cannot drop privileges";
    if (setgid(65534) == 0 && setuid(65534) == 0) result = OpenReadOnlyCopy(Dir());
    const ssize_t ignored = write(pipe_ends[1], result.data(), result.size());
    (void)ignored;
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string result;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
    result.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (result == "cannot drop privileges") GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

// Index files of other fields that are empty or damaged (a zero-byte .X05, a damaged .X03) do not
// stop opens on sound indexes: the primary index "CLLI;ITEM", or "Weight" through the sound
// composite index that starts with it. Asked for by its fields, a damaged index whose file
// name tells its field gives that field's order, built from the records with one warning naming
// the file and its damage; a file that tells no field fails naming it.
TEST_F(TTableFixtureTest, DamagedIndexFilesOfOtherFieldsDoNotStopTheOpen) {
  constexpr size_t count = 120;
  px::WriteBigExportLayoutTable(Dir() + "INVENT.DB", count,
                                [](size_t i) { return px::MakeSampleRecord(i, count, 3); });
  px::WriteSecondaryIndex(Dir() + "INVENT.DB", Dir() + "INVENT.XG0",
                          {.fields = {3, 1}, .name = "byweight"});
  std::ofstream(Dir() + "INVENT.X05", std::ios::binary).flush();       // zero bytes
  std::ofstream(Dir() + "INVENT.X03", std::ios::binary) << "damaged";  // not an index

  TTable table;
  Configure(table, Dir(), "INVENT.DB", "CLLI;ITEM");
  table.Open();
  std::vector<std::string> keys;
  for (; !table.Eof(); table.Next()) {
    keys.push_back(table.FieldByName("CLLI").AsString() + ";" +
                   table.FieldByName("ITEM").AsString());
  }
  EXPECT_EQ(keys.size(), count);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  Configure(table, Dir(), "INVENT.DB", "Weight");
  table.Open();
  std::vector<std::string> weights;
  for (; !table.Eof(); table.Next()) weights.push_back(table.FieldByName("Weight").AsString());
  EXPECT_EQ(weights.size(), count);
  EXPECT_TRUE(std::is_sorted(weights.begin(), weights.end()));

  std::vector<std::string> warnings;
  engine::SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
  Configure(table, Dir(), "INVENT.DB", "VS Inv");
  table.Open();
  std::vector<std::string> vs;
  for (; !table.Eof(); table.Next()) {
    std::array<uint8_t, 128> raw{};
    table.FieldByName("VS Inv").GetData(raw);
    vs.emplace_back(raw.begin(), raw.end());
  }
  engine::SetWarningHandler(nullptr);
  EXPECT_EQ(vs.size(), count);
  EXPECT_TRUE(std::is_sorted(vs.begin(), vs.end()));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("index INVENT.X05 is damaged (The file holds 0 bytes, fewer than"),
            std::string::npos)
      << warnings[0];

  std::ofstream(Dir() + "INVENT.XG1", std::ios::binary) << "damaged";
  Configure(table, Dir(), "INVENT.DB", "");
  table.SetIndexName("INVENT.XG1");
  try {
    table.Open();
    ADD_FAILURE() << "the damaged index opened";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), engine::kErrCorruptHeader);
    EXPECT_NE(e.Message().find(Dir() + "INVENT.XG1"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(table.Active());
}

}  // namespace
}  // namespace corvell
