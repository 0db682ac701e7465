// The engine on the real tables of tests/data/tables: headers, field descriptions, values of
// every field kind, blobs, code pages, encryption, index lists and orders, locks, errors.
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/errors.h"
#include "engine/engine_errors.h"
#include "tests/engine/engine_test_util.h"

namespace corvell::engine {
namespace {

using testing::Column;
using testing::FieldText;
using testing::TablesDir;
using testing::TempDir;
using testing::WalkAll;

std::unique_ptr<Cursor> Open(const std::string& sub, const std::string& table,
                             const std::string& index = "", PasswordList passwords = {}) {
  Database db(TablesDir() + "/" + sub);
  CursorOptions options;
  options.table_name = table;
  options.index_name = index;
  options.open_mode = OpenMode::kReadOnly;
  return db.OpenCursor(options, passwords);
}

// Runs `action` and returns the engine error it raises (code 0 when it raises none).
template <typename Action>
EDBEngineError CatchEngineError(Action action) {
  try {
    action();
  } catch (const EDBEngineError& error) {
    return error;
  }
  return EDBEngineError("no error", {});
}

TEST(EngineErrors, MessagesAreComposedFromTheTableAndTheEntries) {
  struct Case {
    uint16_t code;
    std::vector<std::string> details;
    std::string message;
  };
  const Case cases[] = {
      {kErrNoSuchTable,
       {"Table: /data/INVENT.DB"},
       "Table does not exist.\r\nTable: /data/INVENT.DB"},
      {kErrNoSuchTable, {}, "Table does not exist."},
      {kErrTableBusy,
       {"  Table: /x/a.db \r\n", "TABLE IS BUSY.", "table: /x/a.db"},
       "Table is busy.\r\nTable: /x/a.db"},
      {0x1234, {}, "BDE error $1234"},
      {0xABCD, {" \t"}, "BDE error $ABCD"},
      {0xABCD, {"Block 7: the chain loops"}, "Block 7: the chain loops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EDBEngineError error = CatchEngineError([&] { ThrowEngineError(c.code, c.details); });
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.ClassName(), "EDBEngineError");
    ASSERT_FALSE(error.Errors().empty());
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_EQ(error.Errors().front().native_error, 0);
  }
}

TEST(EngineStart, StartsAndStops) {
  StartEngine();
  EXPECT_TRUE(EngineStarted());
  StopEngine();
  EXPECT_FALSE(EngineStarted());
  StartEngine();
  EXPECT_TRUE(EngineStarted());
}

TEST(EngineOpen, FailuresNameWhatIsWrong) {
  struct Case {
    std::string directory;
    std::string table;
    std::string driver;
    uint16_t code;
    std::string text;
  };
  const std::string db = TablesDir() + "/db";
  const Case cases[] = {
      {TablesDir() + "/nowhere", "A.DB", "PARADOX", kErrDirectoryNotFound, "nowhere"},
      {db, "MISSING.DB", "PARADOX", kErrNoSuchTable, db + "/MISSING.DB"},
      {db, "CUSTOMER.DB", "DBASE", kErrDriverNotAvailable, "Driver DBASE is not available"},
      {db, "CUSTOMER.MB", "PARADOX", kErrNotSupported, "Unknown file version 0x10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EDBEngineError error = CatchEngineError([&] {
      Database database(c.directory);
      CursorOptions options;
      options.table_name = c.table;
      options.driver = c.driver;
      database.OpenCursor(options, {});
    });
    EXPECT_EQ(error.ErrorCode(), c.code) << error.Message();
    EXPECT_NE(error.Message().find(c.text), std::string::npos) << error.Message();
  }
}

TEST(EngineOpen, EveryTableWalksToItsEnd) {
  for (const auto& dir : std::filesystem::directory_iterator(TablesDir())) {
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      std::string ext = file.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext != ".db") continue;
      const std::string sub = dir.path().filename().string();
      const std::string name = file.path().filename().string();
      SCOPED_TRACE(sub + "/" + name);
      const bool encrypted = sub == "encrypt";
      if (encrypted) {
        EDBEngineError error = CatchEngineError([&] { Open(sub, name); });
        EXPECT_EQ(error.ErrorCode(), kErrInsufficientRights) << error.Message();
        error = CatchEngineError([&] { Open(sub, name, "", {"12", "1234", "321"}); });
        EXPECT_EQ(error.ErrorCode(), kErrInsufficientRights) << error.Message();
        error = CatchEngineError(
            [&] { Database(TablesDir() + "/" + sub).ReadTableInfo(name, "PARADOX", {}); });
        EXPECT_EQ(error.ErrorCode(), kErrInsufficientRights) << error.Message();
      }
      auto cursor = Open(sub, name, "", {"wrong", "123"});
      auto rows = WalkAll(*cursor);
      EXPECT_EQ(rows.size(), static_cast<size_t>(cursor->RecordCount()));
      EXPECT_FALSE(cursor->Next());
      // A second walk gives the same records.
      EXPECT_EQ(WalkAll(*cursor), rows);
    }
  }
}

TEST(EngineInfo, HeadersOfEveryVersion) {
  struct Case {
    std::string sub, table, version;
    bool keyed;
    uint32_t records;
    uint16_t key_fields, code_page;
    std::string charset, sort_order;
    uint32_t block_size;
  };
  const Case cases[] = {
      {"db", "AREACODE.DB", "4.x", true, 135, 1, 437, "CP437", "ascii", 2048},
      {"db", "AREACODES.DB", "7.x", true, 370, 1, 1252, "CP1252", "DBWINUS0", 16384},
      {"db", "GENERAL.DB", "5.x", true, 3, 1, 936, "CP936", "china", 2048},
      {"db", "ROMAN8.db", "4.x", false, 1, 0, 0, "HP-ROMAN8", "BLROM800", 2048},
      {"db", "SERVER.DB", "7.x", true, 4, 2, 1252, "CP1252", "ANSII850", 2048},
      {"fields", "date35.db", "3.5", false, 3, 0, 437, "CP437", "", 2048},
      {"encrypt", "encrypted35.db", "3.5", false, 2, 0, 437, "CP437", "", 2048},
      {"encrypt", "encryptedmemo.db", "4.x", false, 2, 0, 1252, "CP1252", "ANSII850", 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TableInfo info = Database(TablesDir() + "/" + c.sub).ReadTableInfo(c.table, "PARADOX", {"123"});
    EXPECT_EQ(info.path, TablesDir() + "/" + c.sub + "/" + c.table);
    EXPECT_EQ(info.version_text, c.version);
    EXPECT_EQ(info.keyed, c.keyed);
    EXPECT_EQ(info.record_count, c.records);
    EXPECT_EQ(info.key_field_count, c.key_fields);
    EXPECT_EQ(info.code_page, c.code_page);
    EXPECT_EQ(info.character_set, c.charset);
    EXPECT_EQ(info.sort_order, c.sort_order);
    EXPECT_EQ(info.block_size, c.block_size);
    EXPECT_EQ(info.encrypted, c.sub == "encrypt");
    EXPECT_EQ(info.encryption_key, c.sub == "encrypt" ? 0x0A25E09Au : 0u);
  }
}

TEST(EngineInfo, VersionThreeHeaderEndsAfterTheNames) {
  // A 3.0 table made from date35.db: the header is cut right after the last field name and
  // its size says so; the blocks follow at once. A nordan sort code selects CP865.
  TempDir dir;
  auto bytes = testing::ReadFileBytes(dir.Copy("fields", "date35.db"));
  const size_t names = 0x58 + 6 * 1 + 4 + 79;  // one field, 79-byte table name area
  ASSERT_EQ(std::string(bytes.begin() + names, bytes.begin() + names + 5),
            std::string("DATE\0", 5));
  const size_t header_size = names + 5;
  std::vector<uint8_t> v30(bytes.begin(), bytes.begin() + static_cast<long>(header_size));
  v30.insert(v30.end(), bytes.begin() + 0x800, bytes.end());
  v30[0x02] = static_cast<uint8_t>(header_size);
  v30[0x03] = static_cast<uint8_t>(header_size >> 8);
  v30[0x39] = 0x03;
  v30[0x29] = 0x82;
  testing::WriteFileBytes(dir.Path() + "/date30.db", v30);
  Database db(dir.Path());
  TableInfo info = db.ReadTableInfo("date30.db", "PARADOX", {});
  EXPECT_EQ(info.version_text, "3.0");
  EXPECT_EQ(info.character_set, "CP865");
  ASSERT_EQ(info.fields.size(), 1u);
  EXPECT_EQ(info.fields[0].name, "DATE");
  CursorOptions options;
  options.table_name = "date30.db";
  auto cursor = db.OpenCursor(options, {});
  EXPECT_EQ(Column(WalkAll(*cursor), 0), (std::vector<std::string>{"736695", "736726", "736696"}));
}

TEST(EngineInfo, FieldKinds) {
  struct Case {
    std::string sub, table;
    size_t field;
    std::string name;
    LogicalType type;
    uint16_t subtype;
    int32_t units1, units2;
    uint16_t stored_length;
  };
  const Case cases[] = {
      {"db", "CUSTOMER.DB", 0, "CustNo", LogicalType::kInt32, kSubAutoInc, 0, 0, 4},
      {"db", "CUSTOMER.DB", 1, "FirstName", LogicalType::kString, 0, 51, 0, 52},
      {"db", "CUSTOMER.DB", 8, "Comments", LogicalType::kBlob, kSubMemo, 100, 0, 0},
      {"db", "CUSTOMER.DB", 9, "DateEntered", LogicalType::kDate, 0, 0, 0, 4},
      {"db", "GENERAL.DB", 0, "ID", LogicalType::kInt32, 0, 0, 0, 4},
      {"db", "GENERAL.DB", 2, "MONEYS", LogicalType::kFloat, kSubMoney, 0, 0, 8},
      {"db", "DECIMAL.DB", 0, "DECIMAL", LogicalType::kFloat, 0, 0, 0, 8},
      {"fields", "logical.db", 0, "BOOL", LogicalType::kBool, 0, 0, 0, 2},
      {"fields", "bcd.db", 0, "A", LogicalType::kBcd, 0, 32, 2, 34},
      {"fields", "bcd.db", 2, "C", LogicalType::kBcd, 0, 32, 32, 34},
      {"fields", "bytes.db", 0, "BYTES", LogicalType::kBytes, 0, 255, 0, 255},
      {"fields", "time.db", 0, "Time", LogicalType::kTime, 0, 0, 0, 4},
      {"fields", "timestamp.db", 0, "Timestamp", LogicalType::kTimestamp, 0, 0, 0, 8},
      {"fields", "fmemo.db", 1, "FMEMO", LogicalType::kBlob, kSubFmtMemo, 0, 0, 0},
      {"fields", "graphic240.db", 1, "Graph", LogicalType::kBlob, kSubGraphic, 240, 0, 0},
      {"fields", "ole.db", 1, "OLE", LogicalType::kBlob, kSubOle, 0, 0, 0},
      {"fields", "memo.db", 1, "MEMO", LogicalType::kBlob, kSubMemo, 240, 0, 0},
      {"joins", "joina.db", 0, "ID", LogicalType::kInt16, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.name);
    TableInfo info = Database(TablesDir() + "/" + c.sub).ReadTableInfo(c.table, "PARADOX", {});
    ASSERT_LT(c.field, info.fields.size());
    const FieldDesc& f = info.fields[c.field];
    EXPECT_EQ(f.number, c.field + 1);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.logical_type, c.type);
    EXPECT_EQ(f.subtype, c.subtype);
    EXPECT_EQ(f.units1, c.units1);
    EXPECT_EQ(f.units2, c.units2);
    EXPECT_EQ(f.stored_length, c.stored_length);
    EXPECT_FALSE(f.required);
    EXPECT_FALSE(f.has_default);
  }
}

std::string Bcd(std::string sign_places, std::string digits) {
  digits.insert(0, 32 - digits.size(), '0');
  return "20" + sign_places + digits + std::string(32, '0');
}

TEST(EngineValues, HandCheckedValuesOfEveryKind) {
  struct Case {
    std::string sub, table;
    size_t field;
    std::vector<std::string> values;
  };
  const std::string bytes_value = "310032003300" + std::string(249 * 2, '0');
  const Case cases[] = {
      {"fields", "date35.db", 0, {"736695", "736726", "736696"}},
      {"fields", "date4.db", 0, {"736695", "736726", "736696"}},
      {"fields", "date7.db", 0, {"736695", "736726", "736696", "", "736695"}},
      {"fields", "date7.db", 1, {"36000000", "37800000", "33925000", "36000000", ""}},
      {"fields", "time.db", 0, {"3601000", "", "10803000"}},
      {"fields", "timestamp.db", 0, {"", "63716202001000"}},
      {"fields", "logical.db", 0, {"1", "0", "1", "1"}},
      {"fields", "long.db", 0, {"1", "2", "3"}},
      {"fields", "long.db", 1, {"1", "2", ""}},
      {"fields", "bcd.db", 0, {Bcd("02", "123"), Bcd("82", "123"), Bcd("02", "")}},
      {"fields", "bcd.db", 1, {Bcd("00", "1"), Bcd("80", "1"), ""}},
      {"fields", "bytes.db", 0, {bytes_value}},
      {"fields", "memo.db", 1, {"blob:555", "blob:12"}},
      {"fields", "fmemo.db", 1, {"blob:169", "blob:726"}},
      {"fields", "ole.db", 1, {"blob:365928"}},
      {"fields", "graphic240.db", 1, {"blob:20086"}},
      {"encrypt", "encrypted.db", 0, {"1", "2", "3", "4"}},
      {"encrypt", "encrypted.db", 1, {"Value 1", "Value 2", "Value 3", "Last one"}},
      {"encrypt", "encrypted35.db", 1, {"Test 1", "Test2"}},
      {"encrypt", "encryptedmemo.db", 0, {"blob:55855", "blob:494832"}},
      {"db", "GENERAL.DB", 0, {"1", "2", "333333333"}},
      {"db", "GENERAL.DB", 1, {"Mari", "Katty", "Elizabet"}},
      {"db", "GENERAL.DB", 2, {"100", "150", "75"}},
      {"db", "CUSTOMER.DB", 8, {"blob:32", "blob:518", "blob:318", "blob:56864", "blob:426", "", "",
                                "",        "",         "",         "",           "",         "", "",
                                "",        "",         "",         "",           "",         ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " field " + std::to_string(c.field));
    auto cursor = Open(c.sub, c.table, "", {"123"});
    EXPECT_EQ(Column(WalkAll(*cursor), c.field), c.values);
  }
}

TEST(EngineValues, NumbersAndBcdJunkDigits) {
  auto cursor = Open("db", "DECIMAL.DB");
  std::vector<double> values;
  for (const std::string& text : Column(WalkAll(*cursor), 0)) values.push_back(std::stod(text));
  EXPECT_EQ(values, (std::vector<double>{-200, -20, -1, 1, 20, 200, 200.36, 1.37, -1.387}));

  // Column C of bcd.db was written from a double: digits past the 18th are not decimal. The
  // nibbles are delivered as stored (negatives un-inverted), sign and places beside them.
  auto bcd = Open("fields", "bcd.db");
  auto column = Column(WalkAll(*bcd), 2);
  ASSERT_EQ(column.size(), 3u);
  EXPECT_EQ(column[0].substr(0, 22), "2020122999999999999998");
  EXPECT_EQ(column[1].substr(0, 22), "20a0122999999999999998");
  EXPECT_EQ(column[2].substr(0, 12), "202099990000");
}

TEST(EngineValues, RawReadsNeverExceedTheDestination) {
  auto cursor = Open("db", "CUSTOMER.DB");
  ASSERT_TRUE(cursor->Next());
  struct Case {
    size_t field;
    size_t capacity;
    size_t delivered;
    std::string bytes;
  };
  const Case cases[] = {
      {1, 3, 3, "Luk"},
      {1, 4, 4, "Luke"},
      {1, 5, 5, std::string("Luke\0", 5)},
      {1, 100, 5, std::string("Luke\0", 5)},
      {0, 2, 2, std::string("\1\0", 2)},
      {8, 4, 4, "Smal"},
      {9, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + "/" + std::to_string(c.capacity));
    std::vector<uint8_t> buffer(c.capacity + 4, 0xAB);
    size_t delivered = 99;
    EXPECT_TRUE(
        cursor->ReadField(c.field, std::span<uint8_t>(buffer.data(), c.capacity), &delivered));
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.delivered)),
              c.bytes);
    for (size_t i = c.capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAB);
  }
}

TEST(EngineBlobs, ContentsAsStored) {
  auto memo = Open("fields", "memo.db");
  std::vector<uint8_t> content;
  ASSERT_TRUE(memo->Next());
  ASSERT_TRUE(memo->Next());
  ASSERT_TRUE(memo->ReadBlob(1, content));
  EXPECT_EQ(std::string(content.begin(), content.end()), "01234567890\n");

  // Graphic values keep their 8-byte prefix; the leader of graphic240 holds the payload's start.
  auto graphic = Open("fields", "graphic240.db");
  ASSERT_TRUE(graphic->Next());
  ASSERT_TRUE(graphic->ReadBlob(1, content));
  ASSERT_GT(content.size(), 10u);
  EXPECT_EQ(content[0], 0x01);
  EXPECT_EQ(content[3], 0x01);
  EXPECT_EQ(content[4] | content[5] << 8 | content[6] << 16, 20086 - 8);
  EXPECT_EQ(content[8], 'B');
  EXPECT_EQ(content[9], 'M');

  // A memo in the BLOB file does not start with a second copy of its leader.
  auto customer = Open("db", "CUSTOMER.DB");
  ASSERT_TRUE(customer->Next());
  ASSERT_TRUE(customer->Next());
  ASSERT_TRUE(customer->ReadBlob(8, content));
  ASSERT_EQ(content.size(), 518u);
  uint8_t leader[100];
  size_t delivered = 0;
  customer->ReadField(8, leader, &delivered);
  EXPECT_EQ(delivered, 100u);
  EXPECT_TRUE(std::equal(leader, leader + 100, content.begin()));

  auto encrypted = Open("encrypt", "encryptedmemo.db", "", {"123"});
  ASSERT_TRUE(encrypted->Next());
  ASSERT_TRUE(encrypted->ReadBlob(0, content));
  for (uint8_t byte : content) {
    ASSERT_TRUE(byte >= 0x20 || byte == '\r' || byte == '\n' || byte == '\t') << int{byte};
  }
}

TEST(EngineCodePages, TextIsConvertedToTheAnsiCodePage) {
  auto areacodes = Open("db", "AREACODES.DB");
  size_t found = 0;
  areacodes->SetToBegin();
  while (areacodes->Next()) {
    const std::string cities = areacodes->ToAnsi(FieldText(*areacodes, 2));
    if (cities.find("San Jos\xE9") != std::string::npos) ++found;
  }
  EXPECT_GT(found, 0u);

  auto roman8 = Open("db", "ROMAN8.db");
  ASSERT_TRUE(roman8->Next());
  const std::string raw = FieldText(*roman8, 0);
  EXPECT_EQ(raw, "\xEB\xF8\xBE\xF4");
  EXPECT_EQ(roman8->ToAnsi(raw), "\x8A\xBD\x83\xB6");  // "Š½ƒ¶" in CP1252

  SetAnsiCodePage("UTF-8");
  EXPECT_EQ(roman8->ToAnsi(raw), "\xC5\xA0\xC2\xBD\xC6\x92\xC2\xB6");
  EXPECT_EQ(roman8->ToAnsi("plain"), "plain");
  SetAnsiCodePage("CP437");  // has "½" (0xAB) and "ƒ" (0x9F) but no "Š": that one becomes '?'
  const std::string dos = roman8->ToAnsi(raw);
  ASSERT_EQ(dos.size(), 4u);
  EXPECT_EQ(dos.substr(0, 3), "?\xAB\x9F");
  SetAnsiCodePage("CP1252");
  EXPECT_EQ(AnsiCodePage(), "CP1252");
}

TEST(EngineIndexes, IndexLists) {
  struct Case {
    std::string sub, table;
    std::vector<std::string> names, fields, files;
    std::vector<bool> maintained, descending, case_insensitive;
  };
  const Case cases[] = {
      {"db",
       "CUSTOMER.DB",
       {"", "City"},
       {"CustNo", "City"},
       {"CUSTOMER.PX", "CUSTOMER.X06"},
       {true, true},
       {false, false},
       {false, false}},
      {"db",
       "AREACODES.DB",
       {"", "ste"},
       {"AC", "State"},
       {"AREACODES.PX", "AREACODES.XG0"},
       {true, true},
       {false, false},
       {false, true}},
      {"joins",
       "C.DB",
       {"", "A", "B"},
       {"C", "A", "B"},
       {"C.PX", "C.X02", "C.X03"},
       {true, true, true},
       {false, false, false},
       {false, false, false}},
      {"joins",
       "fk4.db",
       {"", "reference"},
       {"ID", "FK1;FK"},
       {"fk4.px", "fk4.XG0"},
       {true, true},
       {false, false},
       {false, false}},
      {"joins",
       "indexed.db",
       {"Descending"},
       {"Indexed"},
       {"indexed.xg0"},
       {false},
       {true},
       {true}},
      {"joins", "case.db", {"C"}, {"C"}, {"case.x01"}, {false}, {false}, {false}},
      {"joins",
       "multiple.db",
       {"", "FK", "FK2"},
       {"ID", "FK", "FK2"},
       {"multiple.PX", "multiple.X02", "multiple.X04"},
       {true, true, true},
       {false, false, false},
       {false, false, false}},
      {"db", "SERVER.DB", {""}, {"REQTYPE;URI"}, {"SERVER.PX"}, {true}, {false}, {false}},
      {"db", "ROMAN8.db", {}, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TableInfo info = Database(TablesDir() + "/" + c.sub).ReadTableInfo(c.table, "PARADOX", {});
    std::vector<std::string> names, fields, files;
    std::vector<bool> maintained, descending, case_insensitive;
    for (const IndexDesc& index : info.indexes) {
      names.push_back(index.name);
      fields.push_back(index.fields);
      files.push_back(index.file_name);
      maintained.push_back(index.maintained);
      descending.push_back(index.descending);
      case_insensitive.push_back(index.case_insensitive);
      EXPECT_EQ(index.primary, index.name.empty());
      EXPECT_FALSE(index.expression);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(maintained, c.maintained);
    EXPECT_EQ(descending, c.descending);
    EXPECT_EQ(case_insensitive, c.case_insensitive);
  }
  TableInfo fk4 = Database(TablesDir() + "/joins").ReadTableInfo("fk4.db", "PARADOX", {});
  EXPECT_EQ(fk4.indexes[1].field_numbers, (std::vector<uint16_t>{2, 4}));
}

TEST(EngineIndexes, SecondaryIndexOrder) {
  auto by_city = Open("db", "CUSTOMER.DB", "City");
  EXPECT_EQ(Column(WalkAll(*by_city), 0),
            (std::vector<std::string>{"12", "13", "14", "2",  "7", "9", "15", "16", "17", "1",
                                      "3",  "4",  "5",  "20", "6", "8", "10", "11", "18", "19"}));

  // AREACODES in "ste" order: states ascending, area codes ascending within a state, and the
  // same records as the primary walk.
  auto by_state = WalkAll(*Open("db", "AREACODES.DB", "ste"));
  auto primary = WalkAll(*Open("db", "AREACODES.DB", ""));
  ASSERT_EQ(by_state.size(), 370u);
  for (size_t i = 1; i < by_state.size(); ++i) {
    ASSERT_LE(std::make_pair(by_state[i - 1][1], by_state[i - 1][0]),
              std::make_pair(by_state[i][1], by_state[i][0]));
  }
  std::sort(by_state.begin(), by_state.end());
  std::sort(primary.begin(), primary.end());
  EXPECT_EQ(by_state, primary);

  struct Case {
    std::string sub, table, index;
    size_t key_field;  // the rows come sorted by this field (then by the primary key)
    size_t records;
  };
  const Case cases[] = {
      {"joins", "C.DB", "A", 1, 3},
      {"joins", "C.DB", "B", 2, 3},
      {"joins", "C.DB", "", 0, 3},
      {"joins", "fk4.db", "reference", 1, 2},
      {"joins", "multiple.db", "FK", 2, 0},
      {"joins", "multiple.db", "fk2", 3, 0},
      {"joins", "indexed.db", "Descending", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + "/" + c.index);
    auto rows = WalkAll(*Open(c.sub, c.table, c.index));
    EXPECT_EQ(rows.size(), c.records);
    auto column = Column(rows, c.key_field);
    EXPECT_TRUE(std::is_sorted(column.begin(), column.end()));
    auto sorted = rows;
    auto primary_rows = WalkAll(*Open(c.sub, c.table));
    std::sort(sorted.begin(), sorted.end());
    std::sort(primary_rows.begin(), primary_rows.end());
    EXPECT_EQ(sorted, primary_rows);
  }
}

TEST(EngineIndexes, UnknownIndexesAreRejected) {
  struct Case {
    std::string sub, table, index;
    uint16_t code;
    std::string text;
  };
  const Case cases[] = {
      {"db", "CUSTOMER.DB", "Nope", kErrNoSuchIndex, "Index: Nope"},
      {"db", "ROMAN8.db", "A", kErrNoSuchIndex, "ROMAN8.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + "/" + c.index);
    EDBEngineError error = CatchEngineError([&] { Open(c.sub, c.table, c.index); });
    EXPECT_EQ(error.ErrorCode(), c.code) << error.Message();
    EXPECT_NE(error.Message().find(c.text), std::string::npos) << error.Message();
  }
}

TEST(EngineIndexes, StaleHintsFallBackToTheChain) {
  // Point every hint of CUSTOMER.X06 at a wrong block: the order must not change.
  TempDir dir;
  for (const char* name : {"CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.X06"}) dir.Copy("db", name);
  const std::string x06 = dir.Path() + "/CUSTOMER.X06";
  auto bytes = testing::ReadFileBytes(x06);
  const size_t record_size = static_cast<size_t>(bytes[0] | bytes[1] << 8);
  const size_t header_size = static_cast<size_t>(bytes[2] | bytes[3] << 8);
  const size_t records = bytes[6];
  for (size_t i = 0; i < records; ++i) {
    const size_t hint = header_size + 6 + i * record_size + record_size - 2;
    bytes[hint] = 0x80;
    bytes[hint + 1] = static_cast<uint8_t>(i % 2 == 0 ? 0x01 : 0x63);
  }
  testing::WriteFileBytes(x06, bytes);
  Database db(dir.Path());
  CursorOptions options;
  options.table_name = "CUSTOMER.DB";
  options.index_name = "City";
  auto patched = db.OpenCursor(options, {});
  EXPECT_EQ(WalkAll(*patched), WalkAll(*Open("db", "CUSTOMER.DB", "City")));
}

TEST(EngineFiles, CompanionsAreFoundWhateverTheirCase) {
  TempDir dir;
  dir.Copy("db", "CUSTOMER.DB", "customer.db");
  dir.Copy("db", "CUSTOMER.MB", "Customer.Mb");
  dir.Copy("db", "CUSTOMER.X06", "cUSTOMER.x06");
  Database db(dir.Path() + "/");
  TableInfo info = db.ReadTableInfo("customer.db", "paradox", {});
  ASSERT_EQ(info.indexes.size(), 2u);
  EXPECT_EQ(info.indexes[1].file_name, "cUSTOMER.x06");
  CursorOptions options;
  options.table_name = "customer";  // no extension: the .db of that name
  options.index_name = "CITY";
  auto cursor = db.OpenCursor(options, {});
  EXPECT_EQ(WalkAll(*cursor), WalkAll(*Open("db", "CUSTOMER.DB", "City")));
}

TEST(EngineFiles, MissingBlobFileFailsOnlyTheValuesInIt) {
  TempDir dir;
  dir.Copy("db", "CUSTOMER.DB");
  Database db(dir.Path());
  CursorOptions options;
  options.table_name = "CUSTOMER.DB";
  auto cursor = db.OpenCursor(options, {});
  ASSERT_TRUE(cursor->Next());
  EXPECT_EQ(FieldText(*cursor, 8), "blob:32");  // inline
  ASSERT_TRUE(cursor->Next());
  EDBEngineError error = CatchEngineError([&] { FieldText(*cursor, 8); });
  EXPECT_EQ(error.ErrorCode(), kErrBlobFileMissing);
  EXPECT_NE(error.Message().find("Field 'Comments' of record 2"), std::string::npos)
      << error.Message();
}

TEST(EngineLocks, ExclusiveOpensExcludeOthers) {
  TempDir dir;
  dir.Copy("db", "CONTACTS.DB");
  Database db(dir.Path());
  auto open = [&](ShareMode share) {
    CursorOptions options;
    options.table_name = "CONTACTS.DB";
    options.share_mode = share;
    return db.OpenCursor(options, {});
  };
  {
    auto first = open(ShareMode::kExclusive);
    for (ShareMode second : {ShareMode::kExclusive, ShareMode::kShared}) {
      EDBEngineError error = CatchEngineError([&] { open(second); });
      EXPECT_EQ(error.ErrorCode(), kErrTableBusy);
      EXPECT_NE(error.Message().find("Table is busy"), std::string::npos);
      EXPECT_EQ(error.Message().find("Table is busy"), error.Message().rfind("Table is busy"))
          << "said twice: " << error.Message();
      EXPECT_NE(error.Message().find(dir.Path() + "/CONTACTS.DB"), std::string::npos);
    }
  }
  {
    auto shared1 = open(ShareMode::kShared);
    auto shared2 = open(ShareMode::kShared);
    EXPECT_EQ(CatchEngineError([&] { open(ShareMode::kExclusive); }).ErrorCode(), kErrTableBusy);
  }
  auto again = open(ShareMode::kExclusive);  // released when the cursors closed
  EXPECT_EQ(WalkAll(*again).size(), 55u);
}

TEST(EngineLocks, UnwritableTableIsReportedReadOnly) {
  TempDir dir;
  const std::string table = dir.Copy("db", "CONTACTS.DB");
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
  std::filesystem::permissions(table, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
  auto check = [&]() -> int {
    Database db(dir.Path());
    CursorOptions options;
    options.table_name = "CONTACTS.DB";
    options.share_mode = ShareMode::kExclusive;
    const uint16_t code = CatchEngineError([&] { db.OpenCursor(options, {}); }).ErrorCode();
    if (code != kErrTableReadOnly) return 1;
    options.open_mode = OpenMode::kReadOnly;
    auto cursor = db.OpenCursor(options, {});
    return WalkAll(*cursor).size() == 55 ? 0 : 2;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  // Root may write any file: check in a child that drops to an unprivileged user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges to uid 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvell::engine
