// TTable on real tables: settings rules, opening, walking, field texts, index order, passwords.
#include "tableaccess/ttable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "base/bytes.h"
#include "base/errors.h"
#include "engine/engine_errors.h"
#include "export/format_settings.h"
#include "tableaccess/ansi_text.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;

const std::string kTables = std::string(CORVELL_TEST_DATA) + "/tables/";

// Fixed settings: ',' as decimal separator, day.month.year dates, 24-hour times.
FormatSettings TestSettings() {
  FormatSettings settings;
  settings.decimal_separator = ',';
  settings.date_separator = '.';
  settings.time_separator = ':';
  settings.short_date_format = "dd/mm/yyyy";
  settings.long_time_format = "hh:mm:ss";
  return settings;
}

template <typename F>
void ExpectFailure(F&& action, const std::string& class_name, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(e.ClassName(), class_name);
    EXPECT_EQ(e.Message(), message);
  }
}

class TTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSession(); }
  void TearDown() override { ResetSession(); }
  static void ResetSession() {
    TSession& session = TSession::Default();
    session.SetPasswordPrompt(nullptr);
    session.RemoveAllPasswords();
  }

  // Configures `table` as the export run does, with the given index fields.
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

  // The texts of the given fields of every record, in walk order.
  static std::vector<std::vector<std::string>> Walk(TTable& table,
                                                    const std::vector<std::string>& names) {
    const FormatSettings settings = TestSettings();
    std::vector<std::vector<std::string>> rows;
    std::vector<TField*> fields;
    for (const std::string& name : names) fields.push_back(&table.FieldByName(name));
    table.First();
    std::string text;
    for (; !table.Eof(); table.Next()) {
      std::vector<std::string> row;
      for (TField* field : fields) {
        field->GetText(text, settings);
        row.push_back(text);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  static std::vector<std::string> Column(TTable& table, const std::string& name) {
    std::vector<std::string> column;
    for (auto& row : Walk(table, {name})) column.push_back(row[0]);
    return column;
  }

  fs::path TempDir() {
    const fs::path dir = fs::temp_directory_path() /
                         ("corvell-ta-" + std::to_string(getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    temp_dirs_.push_back(dir);
    return dir;
  }
  ~TTableTest() override {
    for (const fs::path& dir : temp_dirs_) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }

 private:
  std::vector<fs::path> temp_dirs_;
};

TEST_F(TTableTest, SettingsOfAnOpenTableAreRefused) {
  TTable table;
  Configure(table, kTables + "fields/", "long.db");
  table.Open();
  ASSERT_TRUE(table.Active());
  const std::string open_message = "Cannot perform this operation on an open dataset";
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"TableName unchanged", [&] { table.SetTableName("long.db"); }},
      {"TableName", [&] { table.SetTableName("other.db"); }},
      {"TableType unchanged", [&] { table.SetTableType(TTableType::ttDefault); }},
      {"Exclusive unchanged", [&] { table.SetExclusive(true); }},
      {"DatabaseName changed", [&] { table.SetDatabaseName(kTables + "db/"); }},
      {"ReadOnly", [&] { table.SetReadOnly(true); }},
      {"SessionName", [&] { table.SetSessionName("Other"); }},
  };
  for (const auto& [label, action] : refused) {
    SCOPED_TRACE(label);
    ExpectFailure(action, "EDatabaseError", open_message);
    EXPECT_TRUE(table.Active());
  }
  // Allowed on an open table.
  table.SetDatabaseName(kTables + "fields/");
  table.SetIndexName("");
  table.Open();  // already open: nothing happens
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.TableName(), "long.db");

  table.Close();
  table.Close();  // already closed: nothing happens
  EXPECT_FALSE(table.Active());
  const std::string closed_message = "Cannot perform this operation on a closed dataset";
  ExpectFailure([&] { table.First(); }, "EDatabaseError", closed_message);
  ExpectFailure([&] { table.Next(); }, "EDatabaseError", closed_message);
  ExpectFailure([&] { table.RecordCount(); }, "EDatabaseError", closed_message);
  ExpectFailure([&] { table.FieldByName("LONG"); }, "EDatabaseError",
                "Table1: Field 'LONG' not found");
  EXPECT_FALSE(table.Eof());
  // Settings may change again once closed.
  table.SetTableName("date5.db");
  table.SetExclusive(false);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(TTableTest, IndexNameAndIndexFieldNamesShareOneSelector) {
  TTable table;
  table.SetIndexName("");
  table.SetIndexFieldNames("CLLI;ITEM");
  EXPECT_EQ(table.IndexFieldNames(), "CLLI;ITEM");
  EXPECT_EQ(table.IndexName(), "");
  table.SetIndexName("byItem");
  EXPECT_EQ(table.IndexName(), "byItem");
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexFieldNames("");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "");
}

TEST_F(TTableTest, FailedOpensLeaveTheTableClosed) {
  struct Case {
    const char* label;
    std::string directory;
    std::string table_name;
    std::string index_fields;
    TTableType type;
    const char* class_name;
    std::string message;  // empty: an engine failure with `code`
    uint16_t code;
  };
  const Case cases[] = {
      {"empty table name", kTables + "fields/", "", "", TTableType::ttDefault, "EDatabaseError",
       "Missing TableName property", 0},
      {"no index for the fields", kTables + "joins/", "C.DB", "A;B", TTableType::ttDefault,
       "EDatabaseError", "'Table1' has no index for fields 'A;B'", 0},
      {"only a descending index", kTables + "joins/", "indexed.db", "Indexed",
       TTableType::ttDefault, "EDatabaseError", "'Table1' has no index for fields 'Indexed'", 0},
      {"missing table", kTables + "fields/", "nothere.db", "", TTableType::ttDefault,
       "EDBEngineError", "", engine::kErrNoSuchTable},
      {"missing directory", kTables + "nothere/", "long.db", "", TTableType::ttDefault,
       "EDBEngineError", "", engine::kErrDirectoryNotFound},
      {"dBASE driver", kTables + "fields/", "stock.DBF", "", TTableType::ttDefault,
       "EDBEngineError", "", engine::kErrDriverNotAvailable},
      {"text driver", kTables + "fields/", "long.db", "", TTableType::ttASCII, "EDBEngineError", "",
       engine::kErrDriverNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TTable table;
    Configure(table, c.directory, c.table_name, c.index_fields);
    table.SetTableType(c.type);
    try {
      table.Open();
      ADD_FAILURE() << "opened";
    } catch (const EDBEngineError& e) {
      EXPECT_TRUE(c.message.empty()) << e.Message();
      EXPECT_EQ(e.ErrorCode(), c.code) << e.Message();
    } catch (const Error& e) {
      EXPECT_EQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(table.Fields().empty());
  }
  // The same table opens once the fault is gone.
  TTable table;
  Configure(table, kTables + "joins/", "C.DB", "A;B");
  EXPECT_THROW(table.Open(), EDatabaseError);
  table.SetIndexFieldNames("A");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(TTableTest, DamagedTableFailsWithTheEngineErrorAndStaysClosed) {
  const fs::path dir = TempDir();
  std::string bytes;
  {
    std::ifstream in(kTables + "fields/date5.db", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Cut inside the header, and inside the first data block: the open fails, naming the table.
  for (const size_t cut : {size_t{0}, size_t{0x40}, size_t{0x800 + 3}}) {
    SCOPED_TRACE(cut);
    {
      std::ofstream out(dir / "cut.db", std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(std::min(cut, bytes.size())));
    }
    TTable table;
    Configure(table, dir.string() + "/", "cut.db");
    try {
      table.Open();  // reads the first record too
      ADD_FAILURE() << "no failure";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(e.ErrorCode(), 0);
      EXPECT_NE(e.Message().find("cut.db"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(table.Fields().empty());
  }
}

TEST_F(TTableTest, EndOfTableFlagFollowsTheMoves) {
  TTable table;
  Configure(table, kTables + "joins/", "fk1.db");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_TRUE(table.Eof());
  table.First();
  EXPECT_TRUE(table.Eof());
  table.Next();
  EXPECT_TRUE(table.Eof());

  Configure(table, kTables + "fields/", "long.db");
  table.Open();
  EXPECT_FALSE(table.Eof());
  EXPECT_TRUE(table.Bof());
  TField& id = table.FieldByName("id");
  std::vector<std::string> ids;
  for (int moves = 0; moves < 3; ++moves) {
    EXPECT_FALSE(table.Eof());
    ids.push_back(id.AsString());
    table.Next();
  }
  EXPECT_TRUE(table.Eof());
  table.Next();  // at the end: nothing happens
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(table.RecordCount(), 3);
  table.First();
  EXPECT_FALSE(table.Eof());
  EXPECT_EQ(id.AsString(), "1");
}

TEST_F(TTableTest, FieldLookupIgnoresCaseAndNamesTheTable) {
  TTable table;
  Configure(table, kTables + "db/", "CUSTOMER.DB");
  table.Open();
  EXPECT_EQ(table.FieldByName("lastname").FieldName(), "LastName");
  EXPECT_EQ(table.FieldByName("ZIP/POSTAL CODE").FieldName(), "Zip/Postal Code");
  EXPECT_EQ(table.FindField("Last"), nullptr);
  ExpectFailure([&] { table.FieldByName("LastNam"); }, "EDatabaseError",
                "Table1: Field 'LastNam' not found");
  TTable named("Orders");
  Configure(named, kTables + "db/", "CUSTOMER.DB");
  // Both open the table for exclusive use: the second open waits for the first to close.
  EXPECT_THROW(named.Open(), EDBEngineError);
  EXPECT_FALSE(named.Active());
  table.Close();
  named.Open();
  ExpectFailure([&] { named.FieldByName("Weight"); }, "EDatabaseError",
                "Orders: Field 'Weight' not found");
}

TEST_F(TTableTest, FieldTextsOfEveryKind) {
  struct Case {
    std::string directory;
    std::string table;
    std::string field;
    const char* class_name;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"fields/", "long.db", "Id", "TAutoIncField", {"1", "2", "3"}},
      {"fields/", "long.db", "LONG", "TIntegerField", {"1", "2", ""}},
      {"fields/", "logical.db", "BOOL", "TBooleanField", {"True", "False", "True", "True"}},
      {"fields/", "bcd.db", "A", "TBCDField", {"1,23", "-1,23", "0"}},
      {"fields/", "bcd.db", "B", "TBCDField", {"1", "-1", ""}},
      {"fields/", "bcd.db", "C", "TBCDField", {"0,123", "-0,123", "0,9999"}},
      {"fields/", "date4.db", "DATE", "TDateField", {"01.01.2018", "01.02.2018", "02.01.2018"}},
      {"fields/", "date35.db", "DATE", "TDateField", {"01.01.2018", "01.02.2018", "02.01.2018"}},
      {"fields/",
       "date7.db",
       "DATE",
       "TDateField",
       {"01.01.2018", "01.02.2018", "02.01.2018", "", "01.01.2018"}},
      {"fields/",
       "date7.db",
       "TIME",
       "TTimeField",
       {"10:00:00", "10:30:00", "09:25:25", "10:00:00", ""}},
      {"fields/", "time.db", "Time", "TTimeField", {"01:00:01", "", "03:00:03"}},
      {"fields/", "timestamp.db", "Timestamp", "TDateTimeField", {"", "01.02.2020 01:00:01"}},
      {"db/",
       "DECIMAL.DB",
       "DECIMAL",
       "TFloatField",
       {"-200", "-20", "-1", "1", "20", "200", "200,36", "1,37", "-1,387"}},
      {"db/", "GENERAL.DB", "ID", "TIntegerField", {"1", "2", "333333333"}},
      {"db/", "GENERAL.DB", "NAME", "TStringField", {"Mari", "Katty", "Elizabet"}},
      {"db/", "GENERAL.DB", "MONEYS", "TCurrencyField", {"100", "150", "75"}},
      {"joins/", "joina.db", "ID", "TSmallintField", {"1", "2", "3"}},
      // HP Roman-8 "\xeb\xf8\xbe\xf4" is "Š½ƒ¶", which Windows-1252 writes as below.
      {"db/", "ROMAN8.db", "A", "TStringField", {"\x8a\xbd\x83\xb6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.field);
    TTable table;
    Configure(table, kTables + c.directory, c.table);
    table.Open();
    TField& field = table.FieldByName(c.field);
    EXPECT_STREQ(field.ClassName(), c.class_name);
    EXPECT_EQ(Column(table, c.field), c.texts);
  }
}

TEST_F(TTableTest, BytesBlobAndMemoTextsHoldTheWholeContent) {
  const FormatSettings settings = TestSettings();
  TTable table;
  Configure(table, kTables + "fields/", "bytes.db");
  table.Open();
  TField& bytes = table.FieldByName("BYTES");
  EXPECT_STREQ(bytes.ClassName(), "TBytesField");
  EXPECT_EQ(bytes.DataSize(), 255);
  std::string text;
  bytes.GetText(text, settings);
  std::string expected(
      "1\0"
      "2\0"
      "3\0",
      6);
  expected.resize(255, '\0');
  EXPECT_EQ(text, expected);

  Configure(table, kTables + "fields/", "memo.db");
  table.Open();
  TField& memo = table.FieldByName("MEMO");
  EXPECT_STREQ(memo.ClassName(), "TMemoField");
  EXPECT_EQ(memo.DataSize(), 0);
  std::vector<size_t> lengths;
  for (table.First(); !table.Eof(); table.Next()) {
    memo.GetText(text, settings);
    lengths.push_back(text.size());
    if (text.size() == 12) {
      EXPECT_EQ(text, "01234567890\n");
    }
  }
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<size_t>{12, 555}));

  struct BlobCase {
    const char* table;
    const char* field;
    const char* class_name;
    std::vector<size_t> sizes;  // sorted
  };
  const BlobCase blobs[] = {
      {"fmemo.db", "FMEMO", "TBlobField", {169, 726}},
      {"ole.db", "OLE", "TBlobField", {365928}},
  };
  for (const BlobCase& c : blobs) {
    SCOPED_TRACE(c.table);
    Configure(table, kTables + "fields/", c.table);
    table.Open();
    TField& field = table.FieldByName(c.field);
    EXPECT_STREQ(field.ClassName(), c.class_name);
    std::vector<size_t> sizes;
    for (table.First(); !table.Eof(); table.Next()) {
      field.GetText(text, settings);
      sizes.push_back(text.size());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.sizes);
  }

  // Customer comments: memo texts, five of them set, the rest blank.
  Configure(table, kTables + "db/", "CUSTOMER.DB");
  table.Open();
  std::map<std::string, size_t> comment_lengths;
  for (const auto& row : Walk(table, {"CustNo", "Comments"})) {
    comment_lengths[row[0]] = row[1].size();
  }
  EXPECT_EQ(comment_lengths.size(), 20u);
  EXPECT_EQ(comment_lengths["1"], 32u);
  EXPECT_EQ(comment_lengths["2"], 518u);
  EXPECT_EQ(comment_lengths["6"], 0u);
}

TEST_F(TTableTest, RawReadNeverWritesBeyondTheCapacity) {
  TTable table;
  Configure(table, kTables + "fields/", "bytes.db");
  table.Open();
  TField& bytes = table.FieldByName("BYTES");
  struct Case {
    size_t capacity;
    size_t written;
  };
  for (const Case c : {Case{128, 128}, Case{255, 255}, Case{300, 255}, Case{0, 0}, Case{3, 3}}) {
    SCOPED_TRACE(c.capacity);
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
    bytes.GetData(std::span<uint8_t>(buffer.data(), c.capacity));
    for (size_t i = c.written; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
    }
    if (c.written >= 3) {
      EXPECT_EQ(std::memcmp(buffer.data(),
                            "1\0"
                            "2",
                            3),
                0);
    }
  }

  // A blob delivers the start of its content, within the capacity.
  Configure(table, kTables + "fields/", "memo.db");
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    std::array<uint8_t, 24> guarded{};
    guarded.fill(0xEE);
    table.FieldByName("MEMO").GetData(std::span<uint8_t>(guarded.data(), 8));
    const std::string text = table.FieldByName("MEMO").AsString();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guarded.data()), 8), text.substr(0, 8));
    for (size_t i = 8; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xEE) << "byte " << i;
  }

  Configure(table, kTables + "db/", "DECIMAL.DB");
  table.Open();
  std::array<uint8_t, 128> buffer{};
  EXPECT_TRUE(table.FieldByName("DECIMAL").GetData(buffer));
  EXPECT_EQ(DoubleFromBits(ReadU64LE(buffer.data())), -200.0);
  for (size_t i = 8; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;

  Configure(table, kTables + "fields/", "long.db");
  table.Open();
  TField& value = table.FieldByName("LONG");
  std::array<uint8_t, 4> raw{};
  table.Next();
  EXPECT_TRUE(value.GetData(raw));
  EXPECT_EQ(ReadS32LE(raw.data()), 2);
  table.Next();
  std::fill(raw.begin(), raw.end(), uint8_t{0x55});
  EXPECT_FALSE(value.GetData(raw)) << "blank";
}

TEST_F(TTableTest, SessionKeepsOneDatabasePerDirectoryAndRestartsTheEngine) {
  TSession& session = TSession::Default();
  EXPECT_EQ(session.SessionName(), "Default");
  EXPECT_TRUE(session.KeepConnections());
  const std::string fields = kTables + "fields/";
  TTable table;
  Configure(table, fields, "long.db");
  table.Open();
  EXPECT_TRUE(engine::EngineStarted());
  TDatabase* database = session.FindDatabase(fields);
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->DatabaseName(), fields);
  EXPECT_TRUE(database->KeepConnection());
  table.Close();
  EXPECT_TRUE(database->Connected()) << "stays connected after the close";
  Configure(table, fields, "date5.db");
  table.Open();
  EXPECT_EQ(session.FindDatabase(fields), database) << "reused";
  // Directory names compare exactly: another spelling is another database.
  EXPECT_EQ(session.FindDatabase(kTables + "fields"), nullptr);
  EXPECT_EQ(session.FindDatabase(kTables + "FIELDS/"), nullptr);
  table.Close();

  // An empty name is the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(fields);
  Configure(table, "", "long.db");
  table.Open();
  fs::current_path(cwd);
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_NE(session.FindDatabase(""), nullptr);
  table.Close();
  Configure(table, fields, "date5.db");

  session.CloseAll();
  EXPECT_FALSE(engine::EngineStarted());
  EXPECT_EQ(session.FindDatabase(fields), nullptr);
  table.Open();  // starts the engine again
  EXPECT_TRUE(engine::EngineStarted());
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(TTableTest, ChangingTheIndexOfAnOpenTableReordersAtOnce) {
  TTable table;
  Configure(table, kTables + "db/", "CUSTOMER.DB");
  table.Open();
  const auto by_number = Column(table, "City");
  table.SetIndexFieldNames("City");
  EXPECT_TRUE(table.Active());
  EXPECT_FALSE(table.Eof());
  auto by_city = Column(table, "City");
  EXPECT_NE(by_city, by_number);
  EXPECT_TRUE(std::is_sorted(by_city.begin(), by_city.end()));
  // A selector that fits no index leaves the table as it was.
  ExpectFailure([&] { table.SetIndexFieldNames("State/Prov"); }, "EDatabaseError",
                "'Table1' has no index for fields 'State/Prov'");
  EXPECT_EQ(table.IndexFieldNames(), "City");
  EXPECT_EQ(Column(table, "City"), by_city);
  table.SetIndexName("");
  EXPECT_EQ(Column(table, "City"), by_number);
}

TEST_F(TTableTest, FieldTextReusesTheCallersString) {
  struct Case {
    const char* directory;
    const char* table;
    const char* field;
  };
  const Case cases[] = {
      {"db/", "GENERAL.DB", "ID"},
      {"db/", "GENERAL.DB", "NAME"},
      {"db/", "GENERAL.DB", "MONEYS"},
      {"fields/", "date5.db", "DATE"},
      {"fields/", "bcd.db", "A"},
      {"fields/", "date7.db", "TIME"},
      {"fields/", "timestamp.db", "Timestamp"},
      {"fields/", "bytes.db", "BYTES"},
      {"fields/", "logical.db", "BOOL"},
      {"fields/", "long.db", "LONG"},
  };
  const FormatSettings settings = TestSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.field);
    TTable table;
    Configure(table, kTables + c.directory, c.table);
    table.Open();
    TField& field = table.FieldByName(c.field);
    std::string text;
    text.reserve(512);
    const char* storage = text.data();
    for (table.First(); !table.Eof(); table.Next()) {
      field.GetText(text, settings);
      ASSERT_EQ(text.data(), storage) << "text " << text;
    }
  }
}

// Compares the texts of key fields the way their index orders them: numbers by value (blank
// first), strings byte by byte, or with case folded for a case-insensitive index.
bool KeyLess(const std::vector<std::string>& a, const std::vector<std::string>& b,
             const std::vector<size_t>& key_columns, const std::vector<bool>& numeric,
             bool case_insensitive) {
  for (size_t k = 0; k < key_columns.size(); ++k) {
    const std::string& x = a[key_columns[k]];
    const std::string& y = b[key_columns[k]];
    if (numeric[k]) {
      if (x.empty() != y.empty()) return x.empty();
      if (x.empty()) continue;
      const long long vx = std::stoll(x);
      const long long vy = std::stoll(y);
      if (vx != vy) return vx < vy;
      continue;
    }
    std::string fx = x;
    std::string fy = y;
    if (case_insensitive) {
      for (char& c : fx) c = static_cast<char>(AnsiUpperByte(static_cast<uint8_t>(c)));
      for (char& c : fy) c = static_cast<char>(AnsiUpperByte(static_cast<uint8_t>(c)));
    }
    if (fx != fy) return fx < fy;
  }
  return false;
}

TEST_F(TTableTest, IndexesWalkInKeyOrder) {
  struct Case {
    const char* directory;
    const char* table;
    const char* selector;
    bool by_name;
    std::vector<std::string> keys;
    size_t records;
    bool reorders = false;  // the index order differs from the stored order
  };
  const Case cases[] = {
      {"joins/", "C.DB", "A", false, {"A"}, 3},
      {"joins/", "C.DB", "B", true, {"B"}, 3},
      {"joins/", "C.DB", "c", false, {"C"}, 3},
      {"joins/", "fk1.db", "FK", false, {"FK"}, 0},
      {"joins/", "fk2.db", "FK", true, {"FK"}, 0},
      {"joins/", "fk3.db", "FK2", false, {"FK2"}, 0},
      {"joins/", "multiple.db", "FK", false, {"FK"}, 0},
      {"joins/", "multiple.db", "FK2", true, {"FK2"}, 0},
      {"joins/", "indexed.db", "Descending", true, {"Indexed"}, 0},
      {"joins/", "fk4.db", "FK1;FK", false, {"FK1", "FK"}, 2},
      {"joins/", "fk4.db", "fk1", false, {"FK1", "FK"}, 2},
      {"joins/", "fk4.db", "reference", true, {"FK1", "FK"}, 2},
      {"db/", "CUSTOMER.DB", "City", false, {"City"}, 20, true},
      {"db/", "AREACODES.DB", "State", false, {"State"}, 370, true},
      {"db/", "AREACODES.DB", "ste", true, {"State"}, 370, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " by " + c.selector);
    TTable table;
    Configure(table, kTables + c.directory, c.table);
    table.Open();
    std::vector<std::string> all;
    for (const auto& field : table.Fields()) all.push_back(field->FieldName());
    const auto stored = Walk(table, all);
    EXPECT_EQ(stored.size(), c.records);

    Configure(table, kTables + c.directory, c.table);
    if (c.by_name) {
      table.SetIndexName(c.selector);
    } else {
      table.SetIndexFieldNames(c.selector);
    }
    table.Open();
    const auto indexed = Walk(table, all);

    std::vector<size_t> key_columns;
    std::vector<bool> numeric;
    for (const std::string& key : c.keys) {
      const TField& field = table.FieldByName(key);
      key_columns.push_back(
          static_cast<size_t>(std::find(all.begin(), all.end(), field.FieldName()) - all.begin()));
      numeric.push_back(field.DataType() != TFieldType::ftString);
    }
    bool case_insensitive = false;
    for (const TIndexDef& def : table.IndexDefs()) {
      if (def.Has(TIndexOption::ixCaseInsensitive) &&
          SameTextAnsi(def.fields.substr(0, std::min(def.fields.size(), c.keys[0].size())),
                       c.keys[0])) {
        case_insensitive = true;
      }
    }
    auto less = [&](const auto& a, const auto& b) {
      return KeyLess(a, b, key_columns, numeric, case_insensitive);
    };
    std::vector<std::vector<std::string>> expected = stored;
    std::stable_sort(expected.begin(), expected.end(), less);
    auto keys_of = [&](const std::vector<std::vector<std::string>>& rows) {
      std::vector<std::vector<std::string>> keys;
      for (const auto& row : rows) {
        std::vector<std::string> key;
        for (const size_t column : key_columns) key.push_back(row[column]);
        keys.push_back(std::move(key));
      }
      return keys;
    };
    // Sorted by the keys; records with equal keys follow the primary key (the stored order).
    EXPECT_EQ(indexed, expected);
    if (c.reorders) {
      EXPECT_NE(keys_of(indexed), keys_of(stored));
    }
  }
}

}  // namespace
}  // namespace corvell
