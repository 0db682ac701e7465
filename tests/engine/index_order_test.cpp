// Secondary-index orders as tables that have been used for years hold them: stale hints, unkeyed
// tables, indexes out of date or gone, damaged neighbours, passwords in the table's code page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "engine/index_order.h"
#include "engine/walk_check.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/px_fixture.h"
#include "tests/support/x_fixture.h"

namespace corvell::engine {
namespace {

namespace fs = std::filesystem;
namespace px = pxfixture;
using testing::ReadFileBytes;
using testing::TablesDir;
using testing::TempDir;
using testing::WalkAll;
using testing::WriteFileBytes;
using Rows = std::vector<std::vector<std::string>>;

const PasswordList kPasswords = {"123"};

Rows WalkIndex(const std::string& directory, const std::string& table, const std::string& index,
               const PasswordList& passwords = kPasswords) {
  Database db(directory);
  CursorOptions options;
  options.table_name = table;
  options.index_name = index;
  options.open_mode = OpenMode::kReadOnly;
  auto cursor = db.OpenCursor(options, passwords);
  return WalkAll(*cursor);
}

EDBEngineError WalkError(const std::string& directory, const std::string& table,
                         const std::string& index, const PasswordList& passwords = kPasswords) {
  try {
    WalkIndex(directory, table, index, passwords);
  } catch (const EDBEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error for " << table << " / " << index;
  return EDBEngineError("", {});
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Copies the files of `table`'s family (same base name, any case) from `from` into `to`.
void CopyFamily(const std::string& from, const std::string& table, const std::string& to) {
  const std::string base = Lower(fs::path(table).stem().string());
  for (const auto& entry : fs::directory_iterator(from)) {
    if (Lower(entry.path().stem().string()) != base) continue;
    const fs::path target = fs::path(to) / entry.path().filename();
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  }
}

uint32_t EntryCount(const std::string& index_path) {
  const auto bytes = ReadFileBytes(index_path);
  return static_cast<uint32_t>(bytes[6] | bytes[7] << 8 | bytes[8] << 16 | bytes[9] << 24);
}

// For every secondary index of every real table that is up to date, the order built in memory
// (the index made out of date by one entry less in its header, and, for a single-field index,
// its file gone) equals the order read from its file.
TEST(EngineIndexOrder, OrderBuiltInMemoryEqualsTheFilesOrder) {
  size_t compared = 0;
  for (const auto& sub : fs::directory_iterator(TablesDir())) {
    for (const auto& entry : fs::directory_iterator(sub.path())) {
      if (Lower(entry.path().extension().string()) != ".db") continue;
      const std::string dir = sub.path().string();
      const std::string table = entry.path().filename().string();
      const TableInfo info = Database(dir).ReadTableInfo(table, "PARADOX", kPasswords);
      for (const IndexDesc& index : info.indexes) {
        if (index.primary) continue;
        SCOPED_TRACE(table + " / " + index.name);
        ASSERT_EQ(index.damage, "");
        const std::string x_path = dir + "/" + index.file_name;
        if (EntryCount(x_path) != info.record_count) continue;  // out of date already
        const Rows from_file = WalkIndex(dir, table, index.name);
        ASSERT_EQ(from_file.size(), info.record_count);

        TempDir copy;
        CopyFamily(dir, table, copy.Path());
        const std::string patched = copy.Path() + "/" + index.file_name;
        if (info.record_count > 0) {
          auto bytes = ReadFileBytes(patched);
          bytes[6] = static_cast<uint8_t>(bytes[6] - 1);  // the last entry is not counted
          WriteFileBytes(patched, bytes);
          EXPECT_EQ(WalkIndex(copy.Path(), table, index.name), from_file);
          ++compared;
        }

        if (Lower(index.file_name).find(".xg") == std::string::npos) {
          fs::remove(patched);
          fs::create_symlink(copy.Path() + "/gone", patched);  // listed, but gone
          EXPECT_EQ(WalkIndex(copy.Path(), table, index.name), from_file);
        }
      }
    }
  }
  EXPECT_GE(compared, 5u);
}

TEST(EngineIndexOrder, AnIndexOutOfDateIsBuiltInMemory) {
  // case.x01 is not maintained and holds no entry for the one record of case.db.
  const std::string joins = TablesDir() + "/joins";
  EXPECT_EQ(WalkIndex(joins, "case.db", "C"), WalkIndex(joins, "case.db", ""));
}

// Records of an unkeyed table, in the order written: duplicates, mixed case, blanks.
std::vector<px::ExportRecord> UnkeyedRecords() {
  const char* rows[][3] = {
      {"beta", "K2", "1.5"}, {"Alpha", "K1", "2.0"}, {"ALPHA", "K3", ""},  {"alpha", "K1", "0.5"},
      {"", "K2", "9.0"},     {"Beta", "K1", "3.5"},  {"gamma", "", "1.0"}, {"ALPHA", "K2", "7.0"},
      {"beta", "K1", "1.5"}, {"Alpha", "K3", "4.0"},
  };
  std::vector<px::ExportRecord> records;
  for (const auto& row : rows) {
    px::ExportRecord r;
    r.clli = row[0];
    r.item = row[1];
    r.weight = row[2];
    records.push_back(r);
  }
  return records;
}

// Rows of `records` as the engine's walk gives their first three fields.
Rows FirstThree(const Rows& rows) {
  Rows out;
  for (const auto& row : rows) out.push_back({row[0], row[1], row[2]});
  return out;
}

TEST(EngineIndexOrder, UnkeyedTablesWalkInTheirIndexOrder) {
  TempDir dir;
  const std::string table = dir.Path() + "/LOOSE.DB";
  const std::vector<px::ExportRecord> records = UnkeyedRecords();
  px::ExportTableOptions options;
  options.key_fields = 0;
  options.clli_width = 8;
  options.item_width = 4;
  px::WriteExportLayoutTable(table, records, options);
  px::WriteSecondaryIndex(table, dir.Path() + "/LOOSE.X02", {.fields = {2}});
  px::WriteSecondaryIndex(table, dir.Path() + "/LOOSE.XG0",
                          {.fields = {1, 2}, .name = "byname", .case_insensitive = true});
  px::WriteSecondaryIndex(table, dir.Path() + "/LOOSE.XG1",
                          {.fields = {3}, .name = "heaviest", .descending = true});

  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    std::string index;
    std::function<bool(const px::ExportRecord&, const px::ExportRecord&)> less;
  };
  const Case cases[] = {
      {"ITEM", [](const auto& a, const auto& b) { return a.item < b.item; }},
      {"byname",
       [&](const auto& a, const auto& b) {
         return std::make_pair(upper(a.clli), a.item) < std::make_pair(upper(b.clli), b.item);
       }},
      {"heaviest", [](const auto& a, const auto& b) { return a.weight > b.weight; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<px::ExportRecord> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), c.less);  // ties in table order
    Rows expected;
    for (const auto& r : sorted) expected.push_back({r.clli, r.item, r.weight});
    const Rows walked = FirstThree(WalkIndex(dir.Path(), "LOOSE.DB", c.index));
    EXPECT_EQ(walked, expected);

    // The same order built in memory, the index out of date.
    TempDir copy;
    CopyFamily(dir.Path(), "LOOSE.DB", copy.Path());
    const std::string x = copy.Path() + (c.index == "ITEM"     ? "/LOOSE.X02"
                                         : c.index == "byname" ? "/LOOSE.XG0"
                                                               : "/LOOSE.XG1");
    auto bytes = ReadFileBytes(x);
    bytes[6] = static_cast<uint8_t>(bytes[6] - 1);
    WriteFileBytes(x, bytes);
    EXPECT_EQ(FirstThree(WalkIndex(copy.Path(), "LOOSE.DB", c.index)), expected);
  }

  // Entries whose values no record holds any longer: the order comes from the records.
  auto bytes = ReadFileBytes(dir.Path() + "/LOOSE.X02");
  const size_t header = static_cast<size_t>(bytes[2] | bytes[3] << 8);
  bytes[header + 6] = 'Z';  // the first entry's ITEM
  WriteFileBytes(dir.Path() + "/LOOSE.X02", bytes);
  std::vector<px::ExportRecord> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.item < b.item; });
  Rows expected;
  for (const auto& r : sorted) expected.push_back({r.clli, r.item, r.weight});
  EXPECT_EQ(FirstThree(WalkIndex(dir.Path(), "LOOSE.DB", "ITEM")), expected);
}

TEST(EngineIndexOrder, WrongHintsGiveTheSameOrder) {
  TempDir dir;
  const std::string table = dir.Path() + "/INVENT.DB";
  px::WriteBigExportLayoutTable(table, 3000,
                                [](size_t i) { return px::MakeSampleRecord(i, 3000, 7); });
  px::WriteSecondaryIndex(table, dir.Path() + "/INVENT.X03", {.fields = {3}});
  const Rows right = WalkIndex(dir.Path(), "INVENT.DB", "Weight");
  ASSERT_EQ(right.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(right.begin(), right.end(),
                             [](const auto& a, const auto& b) { return a[2] < b[2]; }));
  px::WriteSecondaryIndex(table, dir.Path() + "/INVENT.X03",
                          {.fields = {3}, .hints = px::HintKind::kWrong});
  EXPECT_EQ(WalkIndex(dir.Path(), "INVENT.DB", "Weight"), right);
}

// An index that is not maintained may hold old values under the right entry count: its entries
// are checked against the records, and a table changed since gives the order of its records.
TEST(EngineIndexOrder, AnIndexNobodyMaintainsIsCheckedAgainstTheRecords) {
  TempDir dir;
  const std::string table = dir.Path() + "/INVENT.DB";
  px::WriteBigExportLayoutTable(table, 500,
                                [](size_t i) { return px::MakeSampleRecord(i, 500, 5); });
  px::WriteSecondaryIndex(table, dir.Path() + "/INVENT.X03", {.fields = {3}, .maintained = false});
  auto by_weight = [](const auto& a, const auto& b) { return a[2] < b[2]; };
  const Rows fresh = WalkIndex(dir.Path(), "INVENT.DB", "Weight");
  ASSERT_EQ(fresh.size(), 500u);
  EXPECT_TRUE(std::is_sorted(fresh.begin(), fresh.end(), by_weight));

  // The first record's Weight becomes the heaviest after the index was written.
  auto bytes = ReadFileBytes(table);
  const size_t first = static_cast<size_t>(bytes[2] | bytes[3] << 8) + 6;
  const std::string heavy("99.9\0\0\0\0\0\0", 10);
  std::copy(heavy.begin(), heavy.end(), bytes.begin() + static_cast<long>(first + 40));
  WriteFileBytes(table, bytes);
  const Rows changed = WalkIndex(dir.Path(), "INVENT.DB", "Weight");
  ASSERT_EQ(changed.size(), 500u);
  EXPECT_TRUE(std::is_sorted(changed.begin(), changed.end(), by_weight));
  EXPECT_EQ(changed.back()[2], "99.9");
}

// A zero-byte or damaged index file of another field is listed as damaged and does not stop
// walks in other orders; asked for, it gives its field's order built from the records (its file
// name tells the field), with one warning naming its file and what is wrong.
TEST(EngineIndexOrder, DamagedNeighbourIndexesDoNotStopOtherOrders) {
  const std::string db = TablesDir() + "/db";
  const Rows by_city = WalkIndex(db, "CUSTOMER.DB", "City");
  const Rows by_key = WalkIndex(db, "CUSTOMER.DB", "");
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {"zero bytes", {}, "fewer than the fixed header"},
      {"not an index", std::vector<uint8_t>(4096, 0x41), "File type 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyFamily(db, "CUSTOMER.DB", dir.Path());
    const std::string x05 = dir.Path() + "/CUSTOMER.X05";
    WriteFileBytes(x05, c.bytes);
    const TableInfo info = Database(dir.Path()).ReadTableInfo("CUSTOMER.DB", "PARADOX", {});
    ASSERT_EQ(info.indexes.size(), 3u);
    const IndexDesc& damaged = info.indexes[1];
    EXPECT_EQ(damaged.file_name, "CUSTOMER.X05");
    EXPECT_EQ(damaged.name, info.fields[4].name);
    EXPECT_NE(damaged.damage.find(c.text), std::string::npos) << damaged.damage;
    EXPECT_EQ(info.indexes[2].damage, "");

    EXPECT_EQ(WalkIndex(dir.Path(), "CUSTOMER.DB", "City"), by_city);
    EXPECT_EQ(WalkIndex(dir.Path(), "CUSTOMER.DB", ""), by_key);
    std::vector<std::string> warnings;
    SetWarningHandler([&warnings](const std::string& text) { warnings.push_back(text); });
    const Rows by_street = WalkIndex(dir.Path(), "CUSTOMER.DB", damaged.name);
    SetWarningHandler(nullptr);
    Rows expected = by_key;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return Lower(a[4]) < Lower(b[4]); });
    EXPECT_EQ(by_street, expected);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("index CUSTOMER.X05 is damaged ("), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find(c.text), std::string::npos) << warnings[0];
  }
}

// Passwords are given in the ANSI code page (CP1252) and checked in the table's: "é" is 0xE9 in
// CP1252 and 0x82 in code page 850.
TEST(EngineIndexOrder, PasswordsAreCheckedInTheTablesCodePage) {
  TempDir dir;
  const std::string table = dir.Path() + "/SECRET.DB";
  px::ExportTableOptions options;
  options.password = "\x82t\x82";  // "été" in code page 850
  px::WriteExportLayoutTable(table, {px::MakeSampleRecord(0, 1, 1)}, options);
  auto bytes = ReadFileBytes(table);
  bytes[0x6A] = 850 & 0xFF;  // the header's code page: 850
  bytes[0x6B] = 850 >> 8;
  WriteFileBytes(table, bytes);
  const std::string ansi = "\xE9t\xE9";
  ASSERT_EQ(Database(dir.Path()).ReadTableInfo("SECRET.DB", "PARADOX", {ansi}).code_page, 850);
  EXPECT_EQ(WalkIndex(dir.Path(), "SECRET.DB", "", {"wrong", ansi}).size(), 1u);
  const EDBEngineError refused = WalkError(dir.Path(), "SECRET.DB", "", {"\xC9T\xC9", "ete"});
  EXPECT_EQ(refused.ErrorCode(), kErrInsufficientRights);
  EXPECT_EQ(refused.Message().find("\xC9T\xC9"), std::string::npos);
}

// The checks of a walk compare alpha keys of a table whose sort order is not byte order only
// where every sort order agrees; elsewhere they let the index's own order stand.
TEST(EngineIndexOrder, CollatedKeysAreJudgedOnlyWhereEverySortOrderAgrees) {
  using Segment = SortKey::Segment;
  const SortKey collated({Segment{0, 6, false, false, true}, Segment{6, 2, false, false, false}},
                         "CP1252");
  const SortKey descending({Segment{0, 6, false, true, true}}, "CP1252");
  struct Case {
    const SortKey* key;
    std::string a;  // 8 bytes: a 6-byte text and a 2-byte number
    std::string b;
    int sign;  // of Compare(a, b): -1 a before b, 0 cannot be told or equal, 1 after
  };
  const std::string z(2, '\0');
  const std::string one("\0\1", 2);
  const std::string two("\0\2", 2);
  const Case cases[] = {
      {&collated, std::string("apple\0", 6) + z, std::string("Banana", 6) + z, -1},
      {&collated, std::string("Banana", 6) + z, std::string("apple\0", 6) + z, 1},
      {&collated, std::string("Apple\0", 6) + z, std::string("apple\0", 6) + z, 0},
      {&collated, std::string("Apple\0", 6) + one, std::string("apple\0", 6) + two, 0},
      {&collated, std::string("Apple\0", 6) + one, std::string("Apple\0", 6) + two, -1},
      {&collated, std::string("Jos\xe9\0\0", 6) + z, std::string("Josf\0\0", 6) + z, 0},
      {&collated, std::string("Jo-e\0\0", 6) + z, std::string("Joe\0\0\0", 6) + z, 0},
      {&collated, std::string("Jo\0\0\0\0", 6) + z, std::string("Joe\0\0\0", 6) + z, -1},
      {&collated, std::string("A1\0\0\0\0", 6) + z, std::string("AB\0\0\0\0", 6) + z, -1},
      {&descending, std::string("apple\0", 6) + z, std::string("Banana", 6) + z, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    std::vector<uint8_t> a(8);
    std::vector<uint8_t> b(8);
    c.key->Make(reinterpret_cast<const uint8_t*>(c.a.data()), a.data());
    c.key->Make(reinterpret_cast<const uint8_t*>(c.b.data()), b.data());
    const int got = c.key->Compare(a.data(), b.data());
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
    // The order built in memory never goes against what Compare can tell.
    if (c.key->Less(a.data(), b.data())) {
      EXPECT_LE(got, 0);
    }
    if (c.key->Less(b.data(), a.data())) {
      EXPECT_GE(got, 0);
    }
  }
}

// A table above the store's budget keeps its records in the file: the orders built from it and
// the walks over it (window by window, here a few records each) give the same records in the
// same order as a store that holds them all, of a plain and of an encrypted table.
TEST(EngineIndexOrder, AStoreAboveItsBudgetWalksAsOneInMemory) {
  for (const std::string password : {"", "123"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    TempDir dir;
    const std::string path = dir.Path() + "/INVENT.DB";
    std::vector<px::ExportRecord> records;
    for (size_t i = 0; i < 700; ++i) records.push_back(px::MakeSampleRecord(i, 700, 9));
    px::WriteExportLayoutTable(path, records, {.password = password});
    const ParadoxFile file(path, "Table", false, LockKind::kNone, kErrNoSuchTable);
    const TableHeader header = ReadTableHeader(file, FileRole::kTable);
    ASSERT_GT(header.blocks_in_file, 10u);
    auto in_memory = std::make_shared<const RecordStore>(file, header);
    auto in_file = std::make_shared<const RecordStore>(file, header, 3 * header.record_size + 1);
    ASSERT_TRUE(in_memory->InMemory());
    ASSERT_FALSE(in_file->InMemory());
    ASSERT_EQ(in_file->Count(), 700u);

    // Weight descending, then ITEM: ties and both directions.
    const SortKey key({{header.field_offsets[2], header.fields[2].width, false, true},
                       {header.field_offsets[1], header.fields[1].width}},
                      "CP437");
    const std::vector<uint32_t> order = OrderInMemory(*in_memory, key);
    ASSERT_EQ(OrderInMemory(*in_file, key), order);
    std::vector<uint32_t> backwards(order.rbegin(), order.rend());
    for (const std::vector<uint32_t>& ordinals : {order, backwards}) {
      StoreSource expected(in_memory, ordinals);
      StoreSource source(in_file, ordinals);
      for (int pass = 0; pass < 2; ++pass) {
        expected.Reset();
        source.Reset();
        size_t n = 0;
        while (const uint8_t* want = expected.Next()) {
          const uint8_t* got = source.Next();
          ASSERT_NE(got, nullptr) << n;
          ASSERT_TRUE(std::equal(want, want + header.record_size, got)) << n;
          ASSERT_EQ(source.Position(), expected.Position()) << n;
          ++n;
        }
        EXPECT_EQ(source.Next(), nullptr);
        EXPECT_EQ(n, 700u);
      }
    }
  }
}

// The entries of a keyed table's index taken to their records through a store above its budget
// (keys copied, values checked afterwards in chain order): the same records, or the same fault,
// as through a store that holds every record.
TEST(EngineIndexOrder, EntriesResolveAlikeThroughAStoreAboveItsBudget) {
  struct Case {
    const char* name;
    px::HintKind hints;
    bool edited;  // the first record's Weight changed after the index was written
  };
  for (const Case& c : {Case{"right hints", px::HintKind::kRight, false},
                        Case{"wrong hints", px::HintKind::kWrong, false},
                        Case{"edited record", px::HintKind::kRight, true},
                        Case{"edited record, wrong hints", px::HintKind::kWrong, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Path() + "/INVENT.DB";
    px::WriteBigExportLayoutTable(path, 3000,
                                  [](size_t i) { return px::MakeSampleRecord(i, 3000, 7); });
    px::WriteSecondaryIndex(path, dir.Path() + "/INVENT.X03", {.fields = {3}, .hints = c.hints});
    if (c.edited) {
      auto bytes = ReadFileBytes(path);
      const size_t first = static_cast<size_t>(bytes[2] | bytes[3] << 8) + 6;
      bytes[first + 40] = bytes[first + 40] == '9' ? '1' : '9';
      WriteFileBytes(path, bytes);
    }
    const ParadoxFile file(path, "Table", false, LockKind::kNone, kErrNoSuchTable);
    const TableHeader header = ReadTableHeader(file, FileRole::kTable);
    const ParadoxFile index(dir.Path() + "/INVENT.X03", "Index", false, LockKind::kNone,
                            kErrNoSuchTable);
    const TableHeader index_header = ReadTableHeader(index, FileRole::kSecondaryIndex);
    const std::vector<EntryKeyBytes> entry_key = EntryKeyLayout(header, {3, 1, 2}, index_header);
    const RecordStore in_memory(file, header);
    const RecordStore in_file(file, header, 5 * header.record_size);
    ASSERT_FALSE(in_file.InMemory());
    std::string expected_fault;
    std::string fault;
    const auto expected =
        ResolveEntries(in_memory, header, index, index_header, 1, entry_key, &expected_fault);
    EXPECT_EQ(expected.has_value(), !c.edited) << expected_fault;
    EXPECT_EQ(ResolveEntries(in_file, header, index, index_header, 1, entry_key, &fault),
              expected);
    EXPECT_EQ(fault, expected_fault);
  }
}

}  // namespace
}  // namespace corvell::engine
