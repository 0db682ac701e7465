// Damaged copies of real tables: every fault gives an engine error that names the file and
// what is wrong, never a crash, a hang or a wrong walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "tests/engine/engine_test_util.h"

namespace corvell::engine {
namespace {

using testing::FieldText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

struct Outcome {
  uint16_t code = 0;  // 0: the walk ended normally
  std::string message;
  std::vector<std::vector<std::string>> rows;
};

// Opens `table` in `directory` (in the order of `index`) and reads every field of every record.
Outcome Walk(const std::string& directory, const std::string& table, const std::string& index) {
  Outcome outcome;
  try {
    Database db(directory);
    CursorOptions options;
    options.table_name = table;
    options.index_name = index;
    auto cursor = db.OpenCursor(options, {"123"});
    outcome.rows = testing::WalkAll(*cursor);
  } catch (const EDBEngineError& error) {
    outcome.code = error.ErrorCode();
    outcome.message = error.Message();
  }
  return outcome;
}

// Offsets in the fixtures used below.
constexpr size_t kBlock1 = 0x800;  // CONTACTS.DB (3 blocks of 2048, 27 + 27 + 1 records of 75)
constexpr size_t kBlock2 = 0x1000;
constexpr size_t kCustomerRecord2 = 0x800 + 6 + 394;  // CUSTOMER.DB, record 2
constexpr size_t kCommentsLocation = kCustomerRecord2 + 380;
constexpr size_t kCommentsLength = kCustomerRecord2 + 384;

struct Patch {
  std::string file;  // the file of the family that is patched
  size_t offset;
  std::vector<uint8_t> bytes;
  std::string table;
  std::string index;
  uint16_t code;
  std::string text;
};

TEST(EngineDamage, PatchedFilesGiveClearErrors) {
  const Patch cases[] = {
      {"CONTACTS.DB",
       0x00,
       {76, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "Record size 76 differs from the sum of the field widths 75"},
      {"CONTACTS.DB",
       0x02,
       {0xFF, 0xFF},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "fewer than its header size 65535"},
      {"CONTACTS.DB",
       0x02,
       {0x80, 0x00},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "do not end inside the header"},
      // A control character in the second field's name ("First Name").
      {"CONTACTS.DB",
       0x1A8,
       {0x01},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "The name of field 2 holds a control character"},
      {"CONTACTS.DB", 0x04, {1}, "CONTACTS.DB", "", kErrCorruptHeader, "File type 1"},
      {"CONTACTS.DB", 0x04, {0}, "CONTACTS.DB", "", kErrCorruptHeader, "Key field count 0"},
      {"CONTACTS.DB", 0x39, {0x0D}, "CONTACTS.DB", "", kErrNotSupported, "file version 0x0D"},
      {"CONTACTS.DB", 0x05, {0}, "CONTACTS.DB", "", kErrCorruptHeader, "Block size code 0"},
      {"CONTACTS.DB", 0x21, {0, 0}, "CONTACTS.DB", "", kErrCorruptHeader, "Field count 0"},
      {"CONTACTS.DB", 0x23, {9, 0}, "CONTACTS.DB", "", kErrCorruptHeader, "Key field count 9"},
      {"CONTACTS.DB",
       0x78,
       {0x07},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "Field 1: type 0x07 with size 10 is not a valid field"},
      {"CONTACTS.DB", 0x79, {0}, "CONTACTS.DB", "", kErrCorruptHeader, "Field 1: type 0x01"},
      {"CONTACTS.DB",
       0x06,
       {0xE8, 0x03},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "Record count 1000 does not fit in 3 blocks"},
      {"CONTACTS.DB",
       0x06,
       {56},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "The blocks hold 55 records, the header says 56"},
      {"CONTACTS.DB",
       0x06,
       {54},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 3: the blocks hold more records than the 54 of the header"},
      {"CONTACTS.DB",
       0x0A,
       {2},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "Record count 55 does not fit in 2 blocks"},
      {"CONTACTS.DB",
       0x06,
       {54, 0, 0, 0, 2, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 3: the block chain is longer than the 2 blocks in use"},
      {"CONTACTS.DB", 0x0A, {4}, "CONTACTS.DB", "", kErrCorruptHeader, "Blocks in use 4 exceed"},
      {"CONTACTS.DB",
       0x0C,
       {2},
       "CONTACTS.DB",
       "",
       kErrCorruptHeader,
       "Blocks in use 3 exceed the blocks in the file 2"},
      {"CONTACTS.DB", 0x0E, {0}, "CONTACTS.DB", "", kErrCorruptHeader, "First block 0"},
      {"CONTACTS.DB", 0x0E, {4}, "CONTACTS.DB", "", kErrCorruptHeader, "First block 4"},
      {"CONTACTS.DB",
       0x10,
       {2},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "The block chain ends at block 3, not at the last block 2"},
      {"CONTACTS.DB",
       kBlock1,
       {1, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 1: the block chain loops back to block 1"},
      {"CONTACTS.DB",
       kBlock2,
       {1, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 2: the block chain loops back to block 1"},
      {"CONTACTS.DB",
       kBlock2,
       {7, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 2: the next block 7 lies outside the 3 blocks of the file"},
      {"CONTACTS.DB",
       kBlock2 + 2,
       {3, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 2: the back-link names block 3 instead of 1"},
      {"CONTACTS.DB",
       kBlock1 + 4,
       {74, 0},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 1: last record offset 74 does not fit"},
      {"CONTACTS.DB",
       kBlock1 + 4,
       {0xF8, 0x07},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 1: last record offset 2040 does not fit"},
      {"CONTACTS.DB",
       kBlock1 + 4,
       {0xFF, 0xFF},
       "CONTACTS.DB",
       "",
       kErrCorruptBlock,
       "Block 1: last record offset -1 is not valid"},
      {"CUSTOMER.DB",
       kCommentsLocation,
       {0x50, 0x01, 0, 0},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "Field 'Comments' of record 2 of table "},
      {"CUSTOMER.DB",
       kCommentsLocation,
       {0xFF, 0x00, 0x10, 0x00},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "lies beyond the end of the file"},
      {"CUSTOMER.DB",
       kCommentsLocation,
       {0xFF, 0x10, 0, 0},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "block type 3 at 4096 does not fit slot 255"},
      {"CUSTOMER.DB",
       kCommentsLocation,
       {0x30, 0x10, 0, 0},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "slot 48 of the BLOB block is not in use"},
      {"CUSTOMER.DB",
       kCommentsLocation,
       {0, 0, 0, 0},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "a value of 518 bytes is said to lie in a leader of 100"},
      {"CUSTOMER.DB",
       kCommentsLength,
       {0x07, 0x02},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "slot 63 holds 518 bytes, the record says 519"},
      {"CUSTOMER.MB",
       0x1000,
       {2},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "block type 2 at 4096 does not fit slot 63"},
      {"CUSTOMER.MB",
       0x1000 + 0x0C + 5 * 0x3F,
       {0x01},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "slot 63 lies outside its block"},
      {"CUSTOMER.MB",
       0x1000 + 0x0C + 5 * 0x3F + 4,
       {17},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "slot 63 of the BLOB block is not in use"},
      {"CUSTOMER.MB",
       0x1001,
       {0xFF, 0x00},
       "CUSTOMER.DB",
       "",
       kErrCorruptBlob,
       "of 255 units does not fit in the file"},
  };
  for (const Patch& c : cases) {
    SCOPED_TRACE(c.file + " @" + std::to_string(c.offset) + ": " + c.text);
    TempDir dir;
    for (const char* name : {"CONTACTS.DB", "CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.X06"}) {
      dir.Copy("db", name);
    }
    const std::string path = dir.Path() + "/" + c.file;
    auto bytes = ReadFileBytes(path);
    ASSERT_LE(c.offset + c.bytes.size(), bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
    WriteFileBytes(path, bytes);
    Outcome outcome = Walk(dir.Path(), c.table, c.index);
    EXPECT_EQ(outcome.code, c.code) << outcome.message;
    EXPECT_NE(outcome.message.find(c.text), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find(path), std::string::npos) << outcome.message;
  }
}

// A damaged index header stops no walk: the walk in key order does not read it, and the walk in
// its own order (whose field its file name tells) is built from the records, with one warning.
TEST(EngineDamage, ADamagedSecondaryIndexHeaderStopsNoWalk) {
  TempDir dir;
  for (const char* name : {"CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.X06"}) dir.Copy("db", name);
  const Outcome intact = Walk(dir.Path(), "CUSTOMER.DB", "City");
  ASSERT_EQ(intact.code, 0) << intact.message;
  const std::string x06 = dir.Path() + "/CUSTOMER.X06";
  auto bytes = ReadFileBytes(x06);
  bytes[0x79] = 16;  // City's width no longer adds up
  WriteFileBytes(x06, bytes);
  const Outcome primary = Walk(dir.Path(), "CUSTOMER.DB", "");
  EXPECT_EQ(primary.code, 0) << primary.message;
  EXPECT_EQ(primary.rows.size(), 20u);
  std::vector<std::string> warnings;
  SetWarningHandler([&warnings](const std::string& text) { warnings.push_back(text); });
  const Outcome secondary = Walk(dir.Path(), "CUSTOMER.DB", "City");
  SetWarningHandler(nullptr);
  EXPECT_EQ(secondary.code, 0) << secondary.message;
  EXPECT_EQ(secondary.rows, intact.rows);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("index CUSTOMER.X06 is damaged (Record size 21 differs"),
            std::string::npos)
      << warnings[0];
}

// An entry that names a record the table does not hold (customer 0, in its place among the
// entries, so found only when the walk comes to it): the walk goes on in the order built from
// the records, with one warning naming the index file.
TEST(EngineDamage, AnEntryNamingNoRecordIsGoneRoundWithAWarning) {
  TempDir dir;
  for (const char* name : {"CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.X06"}) dir.Copy("db", name);
  const Outcome intact = Walk(dir.Path(), "CUSTOMER.DB", "City");
  ASSERT_EQ(intact.code, 0) << intact.message;
  auto bytes = ReadFileBytes(dir.Path() + "/CUSTOMER.X06");
  const std::vector<uint8_t> zero = {0x80, 0x00, 0x00, 0x00};  // Los Gatos, 2 -> Los Gatos, 0
  std::copy(zero.begin(), zero.end(), bytes.begin() + 0x800 + 6 + 21 * 3 + 15);
  WriteFileBytes(dir.Path() + "/CUSTOMER.X06", bytes);
  std::vector<std::string> warnings;
  SetWarningHandler([&warnings](const std::string& text) { warnings.push_back(text); });
  const Outcome damaged = Walk(dir.Path(), "CUSTOMER.DB", "City");
  SetWarningHandler(nullptr);
  EXPECT_EQ(damaged.code, 0) << damaged.message;
  EXPECT_EQ(damaged.rows, intact.rows);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(
      warnings[0].find("index CUSTOMER.X06 is damaged (entry 4 names a record that the table"),
      std::string::npos)
      << warnings[0];
}

// A record whose City was edited after the index was written (the count still right): every
// entry is taken to its record before the walk starts, so the walk never meets it late; the
// order is built from the records, with one warning.
TEST(EngineDamage, ARecordEditedAfterItsIndexGivesTheOrderBuiltFromTheRecords) {
  TempDir dir;
  for (const char* name : {"CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.X06"}) dir.Copy("db", name);
  const std::string db = dir.Path() + "/CUSTOMER.DB";
  auto bytes = ReadFileBytes(db);
  constexpr size_t kCity = 4 + 51 + 50 + 100 + 30;  // record 1's City: "Santa Cruz", now "Aaa"
  const std::string aaa("Aaa\0\0\0\0\0\0\0", 10);
  std::copy(aaa.begin(), aaa.end(), bytes.begin() + 0x800 + 6 + kCity);
  WriteFileBytes(db, bytes);
  std::vector<std::string> warnings;
  SetWarningHandler([&warnings](const std::string& text) { warnings.push_back(text); });
  const Outcome outcome = Walk(dir.Path(), "CUSTOMER.DB", "City");
  SetWarningHandler(nullptr);
  ASSERT_EQ(outcome.code, 0) << outcome.message;
  ASSERT_EQ(outcome.rows.size(), 20u);
  std::vector<std::string> cities;
  for (const auto& row : outcome.rows) cities.push_back(row[5]);
  EXPECT_EQ(cities.front(), "Aaa");
  EXPECT_TRUE(std::is_sorted(cities.begin(), cities.end())) << ::testing::PrintToString(cities);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("index CUSTOMER.X06 is damaged (entry "), std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find(" holds other values than its record)"), std::string::npos)
      << warnings[0];
}

TEST(EngineDamage, AWalkThatMetDamageKeepsReportingIt) {
  TempDir dir;
  const std::string path = dir.Copy("db", "CONTACTS.DB");
  auto bytes = ReadFileBytes(path);
  bytes[kBlock2 + 2] = 3;  // block 2's back-link
  WriteFileBytes(path, bytes);
  Database db(dir.Path());
  CursorOptions options;
  options.table_name = "CONTACTS.DB";
  auto cursor = db.OpenCursor(options, {});
  std::vector<std::string> messages;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      while (cursor->Next()) {
      }
      ADD_FAILURE() << "the damage went unnoticed";
    } catch (const EDBEngineError& error) {
      messages.push_back(error.Message());
    }
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], messages[1]);
  EXPECT_NE(messages[0].find("back-link"), std::string::npos);
  cursor->SetToBegin();  // a new walk reads up to the damage again
  EXPECT_TRUE(cursor->Next());
}

// Every prefix of a table family's files either reads exactly as the whole file (a cut that
// leaves all records present) or fails with an engine error naming the cut file.
TEST(EngineDamage, TruncatedFilesNeverReadOutsideOrWrong) {
  struct Case {
    std::string sub, file, table, index;
    std::vector<std::string> family;
    size_t step;
  };
  const Case cases[] = {
      {"db", "CONTACTS.DB", "CONTACTS.DB", "", {"CONTACTS.DB"}, 61},
      {"db", "CUSTOMER.DB", "CUSTOMER.DB", "", {"CUSTOMER.DB", "CUSTOMER.MB"}, 97},
      {"db", "CUSTOMER.MB", "CUSTOMER.DB", "", {"CUSTOMER.DB", "CUSTOMER.MB"}, 509},
      {"db",
       "CUSTOMER.X06",
       "CUSTOMER.DB",
       "City",
       {"CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.X06"},
       37},
      {"db", "AREACODE.DB", "AREACODE.DB", "", {"AREACODE.DB"}, 113},
      {"fields", "date35.db", "date35.db", "", {"date35.db"}, 29},
      {"encrypt", "encrypted.db", "encrypted.db", "", {"encrypted.db"}, 31},
      {"encrypt",
       "encryptedmemo.mb",
       "encryptedmemo.db",
       "",
       {"encryptedmemo.db", "encryptedmemo.mb"},
       4093},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    for (const std::string& name : c.family) dir.Copy(c.sub, name);
    const std::string path = dir.Path() + "/" + c.file;
    const auto whole = ReadFileBytes(path);
    const Outcome reference = Walk(dir.Path(), c.table, c.index);
    ASSERT_EQ(reference.code, 0) << reference.message;
    for (size_t length = 0; length < whole.size(); length += c.step) {
      SCOPED_TRACE(length);
      WriteFileBytes(
          path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length)));
      Outcome outcome = Walk(dir.Path(), c.table, c.index);
      if (outcome.code == 0) {
        EXPECT_EQ(outcome.rows, reference.rows);
      } else {
        EXPECT_NE(outcome.message.find(path), std::string::npos) << outcome.message;
      }
    }
  }
}

}  // namespace
}  // namespace corvell::engine
