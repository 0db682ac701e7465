// corvell-export --all-fields --index on copies of real tables whose index file carries the
// damage of an old disk: every export holds every record exactly once and in the index's order
// (read back with Python's csv module and compared with the export of the intact copy), or the
// table fails with one line and no export file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"
#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"
#include "tests/support/x_fixture.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;
namespace px = corvell::pxfixture;
using cli_test::Result;
using cli_test::RunCli;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

const std::string kTables = std::string(CORVELL_TEST_DATA) + "/tables/";
const std::string kChecker = std::string(CORVELL_SOURCE_DIR) + "/tests/cli/index_order_check.py";

// A table copied with its companions, an index on it and how its order is checked.
struct Table {
  std::string label;
  std::string stem;                    // e.g. "CUSTOMER"
  std::vector<std::string> copied;     // file names under tests/data/tables/
  std::string index_file;              // the index file damaged
  std::function<void(const std::string& dir)> make_index;  // writes it when not copied
  std::string index;                   // --index FIELDS
  std::string then;                    // the primary key's fields, ";" between
  std::string numeric;                 // numeric fields among them, "," between
  std::string encoding;                // the table's code page
  bool fold = false;                   // case-insensitive index
};

std::vector<Table> Tables() {
  const auto fixture = [](std::string stem, std::string file, int field, bool maintained) {
    return [=](const std::string& dir) {
      px::WriteSecondaryIndex(dir + "/" + stem + ".DB", dir + "/" + file,
                              {.fields = {field}, .maintained = maintained});
    };
  };
  // The table and its index name a sort order this program does not know.
  const auto rename_sort_order = [](const std::string& dir) {
    for (const char* file : {"AREACODES.DB", "AREACODES.XG0"}) {
      std::string bytes = ReadFile(dir + "/" + file);
      const size_t at = bytes.find("DBWINUS0");
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, 8, "DBWINXX0");
      WriteFile(dir + "/" + file, bytes);
    }
  };
  return {
      {"keyed maintained",
       "CUSTOMER",
       {"db/CUSTOMER.DB", "db/CUSTOMER.MB", "db/CUSTOMER.PX", "db/CUSTOMER.X06", "db/CUSTOMER.Y06"},
       "CUSTOMER.X06",
       nullptr,
       "City",
       "CustNo",
       "CustNo",
       "cp1252"},
      {"keyed maintained composite",
       "AREACODES",
       {"db/AREACODES.DB", "db/AREACODES.PX", "db/AREACODES.XG0", "db/AREACODES.YG0"},
       "AREACODES.XG0",
       nullptr,
       "State",
       "AC",
       "",
       "cp1252",
       true},
      {"keyed maintained composite, its sort order not known",
       "AREACODES",
       {"db/AREACODES.DB", "db/AREACODES.PX", "db/AREACODES.XG0", "db/AREACODES.YG0"},
       "AREACODES.XG0",
       rename_sort_order,
       "State",
       "AC",
       "",
       "cp1252",
       true},
      {"keyed not maintained",
       "CUSTOMER",
       {"db/CUSTOMER.DB", "db/CUSTOMER.MB", "db/CUSTOMER.PX"},
       "CUSTOMER.X06",
       fixture("CUSTOMER", "CUSTOMER.X06", 6, false),
       "City",
       "CustNo",
       "CustNo",
       "cp1252"},
      {"unkeyed maintained",
       "CONTACTS",
       {"db/CONTACTS.DB"},
       "CONTACTS.X03",
       fixture("CONTACTS", "CONTACTS.X03", 3, true),
       "Company",
       "",
       "",
       "cp437"},
      {"unkeyed not maintained",
       "CONTACTS",
       {"db/CONTACTS.DB"},
       "CONTACTS.X03",
       fixture("CONTACTS", "CONTACTS.X03", 3, false),
       "Company",
       "",
       "",
       "cp437"},
  };
}

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The layout of an index file: its entries' size, its fields' offsets in an entry, where its
// first block starts.
struct Layout {
  size_t record_size = 0;
  std::vector<size_t> offsets;  // of each field, and the entry's size at the end
  size_t first_block = 0;       // offset of the first block of the chain
  size_t entries = 0;           // in that block
};

Layout LayoutOf(const std::string& b) {
  Layout l;
  l.record_size = U16(b, 0);
  const size_t header_size = U16(b, 2);
  const size_t block_size = static_cast<size_t>(static_cast<uint8_t>(b[5])) * 1024;
  const size_t fields = U16(b, 0x21);
  const size_t base = static_cast<uint8_t>(b[0x39]) >= 5 ? 0x78 : 0x58;
  size_t offset = 0;
  for (size_t i = 0; i < fields; ++i) {
    l.offsets.push_back(offset);
    offset += static_cast<uint8_t>(b[base + 2 * i + 1]);
  }
  l.offsets.push_back(offset);
  l.first_block = header_size + (U16(b, 0x0E) - 1u) * block_size;
  l.entries = static_cast<size_t>(static_cast<int16_t>(U16(b, l.first_block + 4))) / l.record_size + 1;
  return l;
}

size_t Entry(const Layout& l, size_t n) { return l.first_block + 6 + n * l.record_size; }

// The damages tried, each on the index file's bytes. `keyed`: the entries hold the primary key
// after the indexed field (else Tup No).
struct Damage {
  std::string label;
  std::function<void(std::string& b, const Layout& l)> apply;
};

std::vector<Damage> Damages() {
  return {
      {"a flipped bit in a key", [](std::string& b, const Layout& l) { b[Entry(l, 4)] ^= 0x02; }},
      {"a flipped bit in a record number",
       [](std::string& b, const Layout& l) {
         // The last byte of the field after the indexed one: the primary key's (6 becomes 7)
         // or Tup No's.
         b[Entry(l, 5) + l.offsets[2] - 1] ^= 0x01;
       }},
      {"a flipped bit in a block hint",
       [](std::string& b, const Layout& l) {
         const size_t fields = l.offsets.size() - 1;
         b[Entry(l, 5) + l.offsets[fields - 1] + 1] ^= 0x01;
       }},
      {"two entries swapped",
       [](std::string& b, const Layout& l) {
         const std::string keep = b.substr(Entry(l, 3), l.record_size);
         b.replace(Entry(l, 3), l.record_size, b.substr(Entry(l, 4), l.record_size));
         b.replace(Entry(l, 4), l.record_size, keep);
       }},
      {"two neighbours of distinct keys swapped",
       [](std::string& b, const Layout& l) {
         // The first two neighbours whose indexed field differs ('--' and 'AB' in AREACODES).
         size_t n = 0;
         while (n + 2 < l.entries &&
                b.compare(Entry(l, n), l.offsets[1], b, Entry(l, n + 1), l.offsets[1]) == 0) {
           ++n;
         }
         const std::string keep = b.substr(Entry(l, n), l.record_size);
         b.replace(Entry(l, n), l.record_size, b.substr(Entry(l, n + 1), l.record_size));
         b.replace(Entry(l, n + 1), l.record_size, keep);
       }},
      {"an entry copied over its neighbour",
       [](std::string& b, const Layout& l) {
         b.replace(Entry(l, 4), l.record_size, b.substr(Entry(l, 3), l.record_size));
       }},
      {"the header's count one too high", [](std::string& b, const Layout&) { b[6] += 1; }},
      {"the header's count one too low", [](std::string& b, const Layout&) { b[6] -= 1; }},
      {"a block's count one too high",
       [](std::string& b, const Layout& l) {
         const uint16_t last = static_cast<uint16_t>(U16(b, l.first_block + 4) + l.record_size);
         b[l.first_block + 4] = static_cast<char>(last & 0xFF);
         b[l.first_block + 5] = static_cast<char>(last >> 8);
       }},
      {"a block's count one too low",
       [](std::string& b, const Layout& l) {
         const uint16_t last = static_cast<uint16_t>(U16(b, l.first_block + 4) - l.record_size);
         b[l.first_block + 4] = static_cast<char>(last & 0xFF);
         b[l.first_block + 5] = static_cast<char>(last >> 8);
       }},
  };
}

// Copies the table's files into `dir` and writes its index there when it is not copied.
void Place(const Table& table, const std::string& dir) {
  fs::create_directories(dir);
  for (const std::string& file : table.copied) {
    const fs::path to = fs::path(dir) / fs::path(file).filename();
    fs::copy_file(kTables + file, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  }
  if (table.make_index) table.make_index(dir);
}

Result Export(const std::string& cwd, const std::string& table_path, const std::string& index) {
  return RunCli(cwd, {"-q", "--all-fields", "--index", index, "-o", "out", table_path});
}

int Check(const Table& table, const std::string& reference, const std::string& out) {
  std::string command = "python3 '" + kChecker + "' '" + reference + "' '" + out + "' --order '" +
                        table.index + "' --encoding " + table.encoding;
  if (!table.then.empty()) command += " --then '" + table.then + "'";
  if (!table.numeric.empty()) command += " --numeric '" + table.numeric + "'";
  if (table.fold) command += " --fold";
  return std::system(command.c_str());
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

TEST(DamagedIndex, EveryRecordOnceInTheIndexOrderOrOneLine) {
  for (const Table& table : Tables()) {
    ScratchDir scratch;
    const std::string intact = scratch / "intact";
    Place(table, intact);
    const Result reference = Export(scratch.Path(), intact + "/" + table.stem + ".DB", table.index);
    ASSERT_EQ(reference.exit_code, 0) << table.label << ": " << reference.err;
    ASSERT_EQ(reference.err, "") << table.label;
    const std::string reference_csv = scratch / "reference.csv";
    fs::rename(scratch / ("out/" + table.stem + ".csv"), reference_csv);
    ASSERT_EQ(Check(table, reference_csv, reference_csv), 0) << table.label;

    const std::string original = ReadFile(intact + "/" + table.index_file);
    for (const Damage& damage : Damages()) {
      SCOPED_TRACE(table.label + ", " + damage.label);
      const std::string dir = scratch / "damaged";
      fs::remove_all(dir);
      Place(table, dir);
      std::string bytes = original;
      damage.apply(bytes, LayoutOf(bytes));
      ASSERT_NE(bytes, original);
      WriteFile(dir + "/" + table.index_file, bytes);
      const std::string out_csv = scratch / ("out/" + table.stem + ".csv");
      fs::remove(out_csv);

      const Result result = Export(scratch.Path(), dir + "/" + table.stem + ".DB", table.index);
      EXPECT_LE(Lines(result.err), 1u) << result.err;
      if (result.exit_code != 0) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(Lines(result.err), 1u);
        EXPECT_NE(result.err.find(table.index_file), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out_csv));
        continue;
      }
      if (!result.err.empty()) {
        // The warning names the index file and says what was wrong with it.
        EXPECT_NE(result.err.find(": warning: index " + table.index_file + " is damaged ("),
                  std::string::npos)
            << result.err;
      }
      EXPECT_EQ(Check(table, reference_csv, out_csv), 0) << result.err;
    }
  }
}

// The issue's own case: one bit of an entry's record number in CUSTOMER.X06 names customer 7
// where customer 6 was named. Every customer comes once, in City order, with a warning.
TEST(DamagedIndex, ARecordNumberNamingAnotherRecordWarnsAndKeepsEveryRecord) {
  ScratchDir scratch;
  const Table table = Tables()[0];
  Place(table, scratch / "intact");
  Place(table, scratch / "damaged");
  ASSERT_EQ(Export(scratch.Path(), scratch / "intact/CUSTOMER.DB", "City").exit_code, 0);
  fs::rename(scratch / "out/CUSTOMER.csv", scratch / "reference.csv");
  std::string bytes = ReadFile(scratch / "intact/CUSTOMER.X06");
  const Layout layout = LayoutOf(bytes);
  // The entry that names customer number 6 (stored big-endian with its sign bit set).
  size_t six = layout.entries;
  for (size_t n = 0; n < layout.entries; ++n) {
    if (bytes.compare(Entry(layout, n) + layout.offsets[1], 4, std::string("\x80\0\0\x06", 4)) == 0)
      six = n;
  }
  ASSERT_LT(six, layout.entries);
  bytes[Entry(layout, six) + layout.offsets[1] + 3] ^= 0x01;
  WriteFile(scratch / "damaged/CUSTOMER.X06", bytes);

  const Result result = Export(scratch.Path(), scratch / "damaged/CUSTOMER.DB", "City");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Lines(result.err), 1u);
  EXPECT_NE(result.err.find("corvell-export: " + scratch / "damaged/CUSTOMER.DB" +
                            ": warning: index CUSTOMER.X06 is damaged (entries "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(" name the same record)"), std::string::npos) << result.err;
  EXPECT_EQ(Check(table, scratch / "reference.csv", scratch / "out/CUSTOMER.csv"), 0);
}

uint32_t U32(const std::string& b, size_t at) {
  return uint32_t{U16(b, at)} | uint32_t{U16(b, at + 2)} << 16;
}

void PutU32(std::string& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Damage to an index's header that leaves its fields told (a wrong count, a wrong file type),
// on single-field and composite indexes, with a sound index on more fields beside it that the
// request would fit too: the index asked for is never replaced by that one. Its order is built
// from the records, with one warning naming its file; the export equals the intact copy's.
TEST(DamagedIndex, ADamagedHeaderNeverMakesTheWalkTakeAnotherIndex) {
  const std::vector<Damage> damages = {
      {"an entry count of 0xFFFFFFFF",
       [](std::string& b, const Layout&) { PutU32(b, 6, 0xFFFFFFFFu); }},
      {"the entry count doubled",
       [](std::string& b, const Layout&) { PutU32(b, 6, 2 * U32(b, 6)); }},
      {"a wrong file type", [](std::string& b, const Layout&) { b[4] = 9; }},
      {"a field count too small (a single-field index's file name tells its field)",
       [](std::string& b, const Layout&) { b[0x21] = 1; }},
  };
  struct Case {
    Table table;
    std::vector<int> decoy;  // the fields of the sound index beside it, which begin with its own
  };
  const std::vector<Table> tables = Tables();
  const Case cases[] = {{tables[0], {6, 3}}, {tables[1], {2, 3}}};
  for (const Case& c : cases) {
    ScratchDir scratch;
    const Table& table = c.table;
    const std::string intact = scratch / "intact";
    Place(table, intact);
    const Result reference = Export(scratch.Path(), intact + "/" + table.stem + ".DB", table.index);
    ASSERT_EQ(reference.exit_code, 0) << table.label << ": " << reference.err;
    const std::string reference_csv = scratch / "reference.csv";
    fs::rename(scratch / ("out/" + table.stem + ".csv"), reference_csv);
    const std::string original = ReadFile(intact + "/" + table.index_file);
    for (const Damage& damage : damages) {
      SCOPED_TRACE(table.label + ", " + damage.label);
      if (damage.label.find("single-field") != std::string::npos &&
          table.index_file.find(".XG") != std::string::npos) {
        continue;
      }
      const std::string dir = scratch / "damaged";
      fs::remove_all(dir);
      Place(table, dir);
      px::WriteSecondaryIndex(dir + "/" + table.stem + ".DB", dir + "/" + table.stem + ".XG9",
                              {.fields = c.decoy, .name = "decoy"});
      std::string bytes = original;
      damage.apply(bytes, LayoutOf(bytes));
      WriteFile(dir + "/" + table.index_file, bytes);
      const Result result = Export(scratch.Path(), dir + "/" + table.stem + ".DB", table.index);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(Lines(result.err), 1u) << result.err;
      EXPECT_NE(result.err.find(": warning: index " + table.index_file + " is damaged ("),
                std::string::npos)
          << result.err;
      EXPECT_EQ(Check(table, reference_csv, scratch / ("out/" + table.stem + ".csv")), 0);
    }
  }
}

// A record whose indexed field was edited after its index was written, the index's count still
// right: the export comes complete in the index's order built from the records, with one
// warning, never a failure half-way.
TEST(DamagedIndex, StaleEntriesUnderARightCountGiveTheOrderBuiltFromTheRecords) {
  ScratchDir scratch;
  const Table table = Tables()[0];
  Place(table, scratch / "t");
  std::string bytes = ReadFile(scratch / "t/CUSTOMER.DB");
  constexpr size_t kCity = 4 + 51 + 50 + 100 + 30;  // the first record's City becomes "Aaa"
  bytes.replace(0x800 + 6 + kCity, 10, std::string("Aaa\0\0\0\0\0\0\0", 10));
  WriteFile(scratch / "t/CUSTOMER.DB", bytes);
  const Result result = Export(scratch.Path(), scratch / "t/CUSTOMER.DB", "City");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Lines(result.err), 1u) << result.err;
  EXPECT_NE(result.err.find(": warning: index CUSTOMER.X06 is damaged (entry "), std::string::npos)
      << result.err;
  const std::string out = scratch / "out/CUSTOMER.csv";
  // In the index's order (checked against itself: every record once, sorted), all 20 of them.
  EXPECT_EQ(Check(table, out, out), 0);
  const std::string rows =
      "python3 -c 'import csv, sys; sys.exit(len(list(csv.reader(open(sys.argv[1], "
      "encoding=\"utf-8\", newline=\"\")))) != 21)' '" +
      out + "'";
  EXPECT_EQ(std::system(rows.c_str()), 0);
  EXPECT_NE(ReadFile(out).find(",Aaa,"), std::string::npos);
}

// The unkeyed inventory table's default export goes through its CLLI;ITEM index: a damaged
// header of that index gives the same export from the order built in memory, with the warning
// (before, the table was called "not a table of the inventory layout").
TEST(DamagedIndex, TheDefaultExportOfAnUnkeyedTableGoesRoundItsDamagedIndexHeader) {
  ScratchDir scratch;
  std::vector<px::ExportRecord> records;
  for (const char* clli : {"NYCMNY", "ALBYNY", "NYCMNY", "BSTNMA", "ALBYNY", "NYCMNY"}) {
    records.push_back({.clli = clli, .item = "I" + std::to_string(records.size() % 4)});
  }
  px::ExportTableOptions options;
  options.key_fields = 0;
  const std::string db = scratch / "INV.DB";
  px::WriteExportLayoutTable(db, records, options);
  px::WriteSecondaryIndex(db, scratch / "INV.XG0", {.fields = {1, 2}, .name = "byclli"});
  ASSERT_EQ(RunCli(scratch.Path(), {"-q", "INV.DB"}).exit_code, 0);
  const std::string reference = ReadFile(scratch / "INV.TXT");
  ASSERT_EQ(reference.substr(0, 9), "ALBYNY,I0");
  const std::string original = ReadFile(scratch / "INV.XG0");
  const std::vector<Damage> damages = {
      {"a doubled count", [](std::string& b, const Layout&) { PutU32(b, 6, 2 * U32(b, 6)); }},
      {"a count of 0xFFFFFFFF", [](std::string& b, const Layout&) { PutU32(b, 6, 0xFFFFFFFFu); }},
      {"a wrong file type", [](std::string& b, const Layout&) { b[4] = 9; }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.label);
    std::string bytes = original;
    damage.apply(bytes, LayoutOf(bytes));
    WriteFile(scratch / "INV.XG0", bytes);
    fs::remove(scratch / "INV.TXT");
    const Result result = RunCli(scratch.Path(), {"-q", "INV.DB"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("not a table of the inventory layout"), std::string::npos);
    EXPECT_NE(result.err.find(": warning: index INV.XG0 is damaged ("), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(scratch / "INV.TXT"), reference);
  }
}

// Two indexes stored under one name: each --index gives its own fields' order.
TEST(DamagedIndex, IndexesWithTheSameStoredNameAreOpenedByTheirFields) {
  ScratchDir scratch;
  Table table = Tables()[3];
  table.make_index = nullptr;
  Place(table, scratch / "t");
  const std::string db = scratch / "t/CUSTOMER.DB";
  px::WriteSecondaryIndex(db, scratch / "t/CUSTOMER.XG0", {.fields = {6}, .name = "Where"});
  px::WriteSecondaryIndex(db, scratch / "t/CUSTOMER.XG1", {.fields = {3}, .name = "Where"});
  // The reference orders: each index on its own, beside the table alone.
  for (const auto& [fields, file] : {std::pair{"City", "XG0"}, std::pair{"LastName", "XG1"}}) {
    SCOPED_TRACE(fields);
    const std::string alone = scratch / (std::string("alone-") + file);
    Place(table, alone);
    fs::copy_file(scratch / ("t/CUSTOMER." + std::string(file)), alone + "/CUSTOMER." + file);
    ASSERT_EQ(Export(scratch.Path(), alone + "/CUSTOMER.DB", fields).exit_code, 0);
    fs::rename(scratch / "out/CUSTOMER.csv", scratch / "reference.csv");
    const Result result = Export(scratch.Path(), db, fields);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    table.index = fields;
    EXPECT_EQ(Check(table, scratch / "reference.csv", scratch / "out/CUSTOMER.csv"), 0);
  }
}

}  // namespace
}  // namespace corvell
