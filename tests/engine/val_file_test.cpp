// The validity-check file (.VAL): the rules of every real .VAL file as read from the bytes by
// hand, and damaged copies that give an error naming the file, never a crash.
#include "engine/val_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/val_files.h"

namespace corvell::engine {
namespace {

using testing::ReadFileBytes;
using testing::TablesDir;
using testing::TempDir;
using testing::WriteFileBytes;

// Renders bytes as two lowercase hex digits each, with no separators, so a stored value can be
// compared as text; for example {0x80, 0, 0, 1} gives "80000001", and an empty vector gives "".
// The 4-char buffer holds the two digits and snprintf's terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[4];
  for (const uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// Joins field numbers with bare commas and no spaces, as the expected rows spell them; {2, 4}
// gives "2,4", and an empty list gives "".
std::string Numbers(const std::vector<uint16_t>& numbers) {
  std::string out;
  for (const uint16_t n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// One line per rule, link and dependent table.
std::vector<std::string> Render(const ValidityChecks& checks) {
  // Lines come out in a fixed order: every field rule first, in the order of checks.fields, then
  // every link, then every dependent. The tests compare whole vectors, so this order and the
  // decoder's record order must agree.
  std::vector<std::string> lines;
  for (const FieldRules& r : checks.fields) {
    // field_number counts from 1. The Paradox 3 cases write .field = 0 and expect "field 1".
    std::string line = "field " + std::to_string(r.field_number);
    if (r.required) line += " required";
    if (r.minimum.present) line += " min=" + Hex(r.minimum.bytes);
    if (r.maximum.present) line += " max=" + Hex(r.maximum.bytes);
    if (r.default_value.present) line += " default=" + Hex(r.default_value.bytes);
    // The picture is quoted so that an empty picture or one holding spaces or commas stays visible
    // in the line.
    if (r.has_picture) line += " picture='" + r.picture + "'";
    // The two suffixes appear only when their flags are set. A lookup written with lookup_options
    // = 0 renders as just "lookup=B.db", while one left at its default renders as
    // "lookup=CUSTOMER.DB all-fields help".
    if (r.has_lookup) {
      line += " lookup=" + r.lookup_table + (r.lookup_all_fields ? " all-fields" : "") +
              (r.lookup_help ? " help" : "");
    }
    lines.push_back(line);
  }
  for (const IntegrityLink& l : checks.links) {
    // A link is always rendered with exactly one of "cascade" or "prohibit", chosen by its cascade
    // flag.
    lines.push_back("link '" + l.name + "' " + Numbers(l.fields) + " -> " + l.parent_table + " " +
                    Numbers(l.parent_fields) + (l.cascade ? " cascade" : " prohibit"));
  }
  for (const DependentLink& d : checks.dependents) {
    lines.push_back("dependent '" + d.name + "' " + d.child_table + " " + Numbers(d.child_fields));
  }
  return lines;
}

// Opens the directory as a database and reads the table's info with the "PARADOX" driver and empty
// options. It then decodes whatever .VAL that info points at. Any EDBEngineError passes straight
// to the caller, and the damage tests rely on this.
ValidityChecks ReadFor(const std::string& directory, const std::string& table) {
  Database db(directory);
  return ReadValidityChecks(db.ReadTableInfo(table, "PARADOX", {}));
}

// One row per real .VAL file. table and val are paths relative to TablesDir(), and val keeps the
// name's case as it is on disk. version is the file's version byte, and rules are the expected
// Render lines in order.
struct ValCase {
  const char* table;  // under tests/data/tables
  const char* val;
  uint8_t version;
  std::vector<std::string> rules;
};

// Read by hand from hexdumps: rule records at 0x35 (field index from 0, picture size, required,
// lookup flags, the values' markers, values from +0x1C), links of 0x1E0 bytes, dependents of
// 0x12A bytes.
const ValCase kCases[] = {
    {"db/AREACODE.DB", "db/AREACODE.VAL", 0x09, {"field 1 picture='###'", "field 4 picture='&&'"}},
    {"fields/logical.db", "fields/logical.val", 0x0B, {"field 1 required default=81"}},
    {"joins/A.db", "joins/A.VAL", 0x0B, {"dependent 'Reference A' C.DB 2"}},
    {"joins/B.db", "joins/B.VAL", 0x0B, {"dependent 'Reference B' C.DB 3"}},
    {"joins/C.DB",
     "joins/C.VAL",
     0x0B,
     {"field 1 required", "field 2 required", "link 'Reference A' 2 -> A.db 1 cascade",
      "link 'Reference B' 3 -> B.db 1 cascade"}},
    {"joins/fk1.db", "joins/fk1.val", 0x0B, {"link 'reference' 2 -> primary.db 1 cascade"}},
    {"joins/fk2.db", "joins/fk2.val", 0x0B, {"link 'reference' 2 -> primary.db 1 prohibit"}},
    {"joins/fk3.db", "joins/fk3.val", 0x0B, {"link 'reference' 3 -> primary.db 1 prohibit"}},
    // Its field list names the third field "B"; the table calls it "B1" (renamed later).
    {"joins/fk4.db", "joins/fk4.val", 0x0B, {"link 'reference' 2,4 -> two.db 1,2 cascade"}},
    {"joins/joinb.db", "joins/joinb.val", 0x09, {"field 1 lookup=joina.db help"}},
    {"joins/multiple.db",
     "joins/multiple.val",
     0x0B,
     {"field 2 required", "field 3 picture='[(*3{#}) ]*3{#}-*4{#}'",
      "link 'fk2' 4 -> primary.db 1 cascade",
      "link 'fk_multiple_primary' 2 -> primary.db 1 cascade",
      "dependent 'to_multiple' to_multiple.db 2"}},
    {"joins/origin.db", "joins/origin.val", 0x0B, {"field 2 lookup=destination.db help"}},
    {"joins/paradox-ascii.db", "joins/paradox-ascii.val", 0x09, {"field 1 required"}},
    {"joins/primary.db",
     "joins/primary.val",
     0x0B,
     {"dependent 'fk_multiple_primary' multiple.DB 2", "dependent 'reference' fk2.DB 2",
      "dependent 'reference' fk3.db 3", "dependent 'reference' fk1.DB 2",
      "dependent 'fk2' multiple.DB 4"}},
    {"joins/to_multiple.db",
     "joins/to_multiple.val",
     0x0B,
     {"link 'to_multiple' 2 -> multiple.DB 1 cascade"}},
    {"joins/two.db", "joins/two.val", 0x0B, {"dependent 'reference' fk4.DB 2,4"}},
};

// Checks each row's path, version and rendered rules, then walks the whole test tree so that any
// .VAL file added without a row fails the test.
TEST(ValFileTest, ReadsTheRulesOfEveryRealValFile) {
  StartEngine();
  std::set<std::string> covered;
  for (const ValCase& c : kCases) {
    SCOPED_TRACE(c.table);
    const std::string table(c.table);
    // Splits at the first slash, so "joins/C.DB" opens TablesDir()/joins and asks for table
    // "C.DB".
    const size_t slash = table.find('/');
    const ValidityChecks checks =
        ReadFor(TablesDir() + "/" + table.substr(0, slash), table.substr(slash + 1));
    // The path comes back with the file's own case, so both "joins/C.VAL" and "joins/fk1.val" must
    // be found as they are spelled.
    EXPECT_EQ(checks.path, TablesDir() + "/" + c.val);
    EXPECT_EQ(checks.file_version, c.version);
    EXPECT_EQ(Render(checks), c.rules);
    covered.insert(c.val);
  }
  // Every .VAL file of the test tables has its row above.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TablesDir())) {
    std::string ext = entry.path().extension().string();
    // The extension is lowered so that ".VAL", ".val" and mixed cases all count as validity files.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".val") continue;
    // The relative path has the same form as the val column, so it can be looked up in covered
    // directly.
    const std::string rel = std::filesystem::relative(entry.path(), TablesDir()).string();
    EXPECT_TRUE(covered.count(rel)) << rel << " has no row";
  }
}

// A table with no .VAL is not an error: the result has an empty path and no rules, links or
// dependents.
TEST(ValFileTest, TableWithoutValFileHasNoRules) {
  StartEngine();
  const ValidityChecks checks = ReadFor(TablesDir() + "/joins", "destination.db");
  EXPECT_TRUE(checks.path.empty());
  EXPECT_TRUE(checks.fields.empty() && checks.links.empty() && checks.dependents.empty());
}

// One patch of a real file. The bytes overwrite the original at offset, and the read must then
// fail with code and a message containing message.
struct Damage {
  const char* what;
  const char* table;  // in joins/ (with its .VAL), or fields/logical.db
  size_t offset;
  std::vector<uint8_t> bytes;  // written at offset
  uint16_t code;
  const char* message;  // part of the message
};

TEST(ValFileTest, DamagedFilesGiveAnErrorNamingTheFile) {
  StartEngine();
  // Offsets are in C.VAL unless the row names another table. Rule records start at 0x35 and take
  // 0x1C bytes each, so rule 2 begins at 0x51 = 0x35 + 0x1C, and its first byte is the field index
  // counted from 0. Writing 0x03 there names field 4 of a 3-field table, while 0x00 repeats field
  // 1. With the count cut to 1, the rules end at 0x51 but the next part starts at 0x6D = 0x51 +
  // 0x1C, where the link count lives.
  const Damage kDamages[] = {
      {"version", "C.DB", 0x01, {0x05}, kErrNotSupported, "not supported (version 0x05)"},
      {"rule count too high",
       "C.DB",
       0x02,
       {0x03},
       kErrCorruptValidity,
       "Rule 3 runs past the end of the rules"},
      {"rule count too low",
       "C.DB",
       0x02,
       {0x01},
       kErrCorruptValidity,
       "The rules end at 0x51, the next part starts at 0x6d"},
      {"rule field out of range",
       "C.DB",
       0x51,
       {0x03},
       kErrCorruptValidity,
       "Rule 2: field 4 out of range (the table has 3 fields)"},
      {"two rules for a field",
       "C.DB",
       0x51,
       {0x00},
       kErrCorruptValidity,
       "Rule 2: a second record for field 1"},
      {"link count",
       "C.DB",
       0x6D,
       {0x03},
       kErrCorruptValidity,
       "3 links do not fit before the footer"},
      {"link field out of range",
       "C.DB",
       0x20F,
       {0x04},
       kErrCorruptValidity,
       "Integrity link 1: field number 4 out of range"},
      {"link field zero",
       "C.DB",
       0x20F,
       {0x00},
       kErrCorruptValidity,
       "Integrity link 1: field number 0 out of range"},
      {"link field count",
       "C.DB",
       0x20D,
       {0x11},
       kErrCorruptValidity,
       "Integrity link 1: 17 fields"},
      {"update rule", "C.DB", 0x209, {0x07}, kErrCorruptValidity, "update rule 0x7"},
      {"dependents count",
       "A.db",
       0xEF,
       {0x02},
       kErrCorruptValidity,
       "2 dependent tables do not fit before the footer"},
      {"footer offset",
       "C.DB",
       0x09,
       {0xFF, 0xFF, 0, 0},
       kErrCorruptValidity,
       "Footer offset 0xffff lies outside the file"},
      {"integrity offset",
       "C.DB",
       0x0D,
       {0x40, 0x05, 0, 0},
       kErrCorruptValidity,
       "Integrity section offset 0x540 lies outside the rules' part"},
      {"footer field count",
       "C.DB",
       0x431,
       {0x04},
       kErrCorruptValidity,
       "Field list: its names' part (85 bytes) does not end at the end of the file"},
      {"footer field type",
       "C.DB",
       0x43D,
       {0x03, 0x02},
       kErrCorruptValidity,
       "Field 1 'C' differs in type or size from the table's field"},
      {"picture size",
       "multiple.db",
       0x52,
       {0x05},
       kErrCorruptValidity,
       "Picture is not ended within its area"},
      {"picture without size",
       "multiple.db",
       0x52,
       {0x00},
       kErrCorruptValidity,
       "Rule 2: picture size 0 for a picture"},
      {"lookup name unended", "joinb.db", 0x51, std::vector<uint8_t>(0x50, 'x'),
       kErrCorruptValidity, "Lookup table name is not ended within its area"},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    // Each case gets its own temporary directory, so no patch leaks into the next case or into the
    // shared test tables.
    TempDir dir;
    const std::string table(d.table);
    dir.Copy("joins", table);
    // The stem is everything before the first dot, so "C.DB" gives "C" and "multiple.db" gives
    // "multiple".
    const std::string stem = table.substr(0, table.find('.'));
    std::string val;
    for (const auto& entry : std::filesystem::directory_iterator(TablesDir() + "/joins")) {
      const std::string name = entry.path().filename().string();
      // A name matches only if it is the stem plus exactly ".VAL" or ".val". The length check
      // keeps "CX.VAL" from matching stem "C", and a mixed-case ".Val" is not found.
      if (name.size() == stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
          (name.substr(stem.size()) == ".VAL" || name.substr(stem.size()) == ".val")) {
        val = name;
      }
    }
    ASSERT_FALSE(val.empty());
    std::vector<uint8_t> bytes = ReadFileBytes(TablesDir() + "/joins/" + val);
    // The patch must lie inside the file, because std::copy below writes in place and never grows
    // the vector.
    ASSERT_LE(d.offset + d.bytes.size(), bytes.size());
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<long>(d.offset));
    // The patched bytes go to the temporary directory under the original file's name and case,
    // which is the path the error message must name.
    WriteFileBytes(dir.Path() + "/" + val, bytes);
    try {
      ReadFor(dir.Path(), table);
      // ADD_FAILURE is non-fatal, so the loop goes on to the remaining damages even when one of
      // them reads without an error.
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), d.code);
      // Every message, whatever its cause, must carry the full path of the patched .VAL.
      EXPECT_NE(e.Message().find("Validity check file: " + dir.Path() + "/" + val),
                std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find(d.message), std::string::npos) << e.Message();
    }
  }
}

// Every shorter copy of each real file is refused: the footer must end where the file ends.
TEST(ValFileTest, EveryTruncationIsAnError) {
  // Each length from 0 up to one short of the whole file is decoded from memory. Every length must
  // throw kErrCorruptValidity, never a different code and never a success.
  StartEngine();
  for (const ValCase& c : kCases) {
    SCOPED_TRACE(c.val);
    const std::string table(c.table);
    const size_t slash = table.find('/');
    Database db(TablesDir() + "/" + table.substr(0, slash));
    const TableInfo info = db.ReadTableInfo(table.substr(slash + 1), "PARADOX", {});
    // The table's fields are turned into descriptors so that DecodeValidityChecks can check the
    // footer's field list against the table without opening a database.
    std::vector<ValTableField> fields;
    const ValidityChecks whole = ReadValidityChecks(info);
    const std::vector<uint8_t> bytes = ReadFileBytes(whole.path);
    for (const FieldDesc& f : info.fields) {
      ValTableField field;
      const uint8_t size =
          f.physical_type == 0x17 ? static_cast<uint8_t>(f.units2) : static_cast<uint8_t>(f.width);
      ASSERT_TRUE(DecodeFieldDescriptor(f.physical_type, size, &field.descriptor));
      fields.push_back(field);
    }
    for (size_t length = 0; length < bytes.size(); ++length) {
      try {
        // The span covers only the first length bytes of the real file. "X.VAL" is the file name
        // handed to the decoder.
        DecodeValidityChecks(std::span<const uint8_t>(bytes.data(), length), "X.VAL", fields);
        ADD_FAILURE() << "length " << length << " read without an error";
      } catch (const EDBEngineError& e) {
        // ASSERT_EQ ends the test at the first length that gives a different error code, and the
        // message reports that length.
        ASSERT_EQ(e.ErrorCode(), kErrCorruptValidity) << "length " << length << ": " << e.Message();
      }
    }
  }
}

// The rules of another table: the field list does not fit the table.
TEST(ValFileTest, ValFileOfAnotherTableIsRefused) {
  StartEngine();
  TempDir dir;
  dir.Copy("joins", "A.db");
  // C.VAL is copied in under the name A.VAL. Its field list has 3 entries against A.db's 1, and
  // the whole message is checked exactly, including its "\r\n" line breaks.
  dir.Copy("joins", "C.VAL", "A.VAL");
  try {
    ReadFor(dir.Path(), "A.db");
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Message(), "Corrupt validity check file.\r\nValidity check file: " + dir.Path() +
                               "/A.VAL\r\nField list: 3 fields, the table has 1");
  }
}

// The rules are read only when asked for: a damaged .VAL stops neither opening nor walking.
TEST(ValFileTest, DamagedValFileDoesNotStopTheTable) {
  StartEngine();
  TempDir dir;
  dir.Copy("joins", "C.DB");
  dir.Copy("joins", "C.PX");
  // The .VAL is 100 bytes of 0xA5, which cannot decode as a validity file.
  WriteFileBytes(dir.Path() + "/C.VAL", std::vector<uint8_t>(100, 0xA5));
  Database db(dir.Path());
  CursorOptions options;
  options.table_name = "C.DB";
  options.open_mode = OpenMode::kReadOnly;
  auto cursor = db.OpenCursor(options, {});
  // The cursor's info still names the file by its bare name, and walking returns rows. Only the
  // explicit ReadValidityChecks call below throws.
  EXPECT_EQ(cursor->Info().validity_file, "C.VAL");
  EXPECT_FALSE(testing::WalkAll(*cursor).empty());
  EXPECT_THROW(ReadValidityChecks(cursor->Info()), EDBEngineError);
}

// Paradox 3.x files (version 0x01: no integrity section, no footer), made from their layout on
// real tables; what is read must be what was written.
struct Val3Case {
  // what labels the case, sub and table name the copied test table, rules are handed to
  // Paradox3Val, and expected holds the Render lines the read must give back.
  const char* what;
  const char* sub;
  const char* table;
  std::vector<testing_val::Rule> rules;
  std::vector<std::string> expected;
};

std::vector<Val3Case> Val3Cases() {
  using testing_val::Rule;
  const std::vector<uint8_t> ups = {'U', 'P', 'S', 0, 0, 0, 0};  // A7 as a record holds it
  // Field indices here count from 0 and render 1 higher. A cleared record yields no line at all,
  // even when it sits beside a real rule of the same field. The default for field 4 renders as
  // "55505300000000", the 7 bytes of ups.
  return {
      {"no rules", "joins", "C.DB", {}, {}},
      {"pictures with alternatives, required, default and a lookup",
       "db",
       "ORDERS.DB",
       {{.field = 0, .required = true},
        {.field = 1, .lookup = "CUSTOMER.DB"},
        {.field = 4, .default_value = ups, .picture = "DHL,Emery,FedEx,UPS,US Mail"},
        {.field = 9, .picture = "C{ash,heck,redit},Visa,MC,AmEx"}},
       {"field 1 required", "field 2 lookup=CUSTOMER.DB all-fields help",
        "field 5 default=55505300000000 picture='DHL,Emery,FedEx,UPS,US Mail'",
        "field 10 picture='C{ash,heck,redit},Visa,MC,AmEx'"}},
      {"minimum and maximum of longs; a cleared record is no rule",
       "joins",
       "C.DB",
       {{.field = 0, .cleared = true},
        {.field = 1, .minimum = {0x80, 0, 0, 1}, .maximum = {0x80, 0, 0, 9}},
        {.field = 2, .required = true, .lookup = "B.db", .lookup_options = 0}},
       {"field 2 min=80000001 max=80000009", "field 3 required lookup=B.db"}},
      {"a cleared record beside a rule of the same field",
       "joins",
       "C.DB",
       {{.field = 0, .cleared = true}, {.field = 0, .picture = "*#"}},
       {"field 1 picture='*#'"}},
  };
}

// Each generated file is written as stem + ".VAL" beside a copied table and read back, and it must
// report version 0x01.
TEST(ValFileTest, ReadsParadox3Files) {
  StartEngine();
  for (const Val3Case& c : Val3Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Copy(c.sub, c.table);
    const std::string stem = std::string(c.table).substr(0, std::string(c.table).find('.'));
    const std::vector<uint8_t> bytes = testing_val::Paradox3Val(c.rules);
    WriteFileBytes(dir.Path() + "/" + stem + ".VAL", bytes);
    const ValidityChecks checks = ReadFor(dir.Path(), c.table);
    EXPECT_EQ(checks.file_version, 0x01);
    EXPECT_EQ(Render(checks), c.expected);

    // Every shorter copy, and every copy with a byte more, is refused as damaged.
    Database db(dir.Path());
    const TableInfo info = db.ReadTableInfo(c.table, "PARADOX", {});
    std::vector<ValTableField> fields;
    for (const FieldDesc& f : info.fields) {
      ValTableField field;
      // Here the descriptor takes the physical type and width directly, without
      // DecodeFieldDescriptor as in the truncation test of real files.
      field.descriptor.type = static_cast<FieldType>(f.physical_type);
      field.descriptor.width = f.width;
      fields.push_back(field);
    }
    // One zero byte is appended, and the loop runs through size + 1 while skipping the exact size.
    // For a 0xBF-byte file it tries lengths 0 to 0xBE and then 0xC0, so a trailing byte is refused
    // as well.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    for (size_t length = 0; length <= longer.size(); ++length) {
      if (length == bytes.size()) continue;
      const std::span<const uint8_t> cut(longer.data(), length);
      try {
        DecodeValidityChecks(cut, "X.VAL", fields);
        ADD_FAILURE() << "length " << length << " read without an error";
      } catch (const EDBEngineError& e) {
        ASSERT_EQ(e.ErrorCode(), kErrCorruptValidity) << "length " << length << ": " << e.Message();
      }
    }
  }
}

TEST(ValFileTest, DamagedParadox3FilesGiveOneClearMessage) {
  StartEngine();
  using testing_val::Rule;
  // The file is built from two rules: field 0 required, and field 2 with lookup "B.db" and picture
  // "#". The picture takes 2 bytes, "#" and its terminator, so it ends the file at 0xBD + 2 =
  // 0xBF, which is 191 bytes.
  const std::vector<uint8_t> good = testing_val::Paradox3Val(
      {{.field = 0, .required = true}, {.field = 2, .lookup = "B.db", .picture = "#"}});
  // Header 0x35 bytes; rule 1 at 0x35 (0x1C bytes); rule 2 at 0x51: 0x1C bytes, the lookup
  // table's name at 0x6D (0x50 bytes), the picture at 0xBD (2 bytes); the file ends at 0xBF.
  struct Flip {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    uint16_t code;
    const char* message;
  };
  // A count of 3 puts a third 28-byte rule at 0xBF, past the 191 bytes, and a count of 0xFF gives
  // the same message because the first rule that does not fit is the one reported. A picture size
  // of 9 at 0x52 runs from 0xBD to 0xC6. Byte 0x37 is rule 1's required flag, where 0x02 is
  // refused. Byte 0x5D, inside rule 2, announces a minimum whose bytes are not in the file.
  const Flip kFlips[] = {
      {"unknown version", 0x01, {0x02}, kErrNotSupported, "not supported (version 0x02)"},
      {"rule count too high", 0x02, {0x03}, kErrCorruptValidity,
       "Rule at offset 0xbf (28 bytes) lies beyond the end of the file (191 bytes)"},
      {"rule count too low", 0x02, {0x01}, kErrCorruptValidity,
       "The rules end at 0x51, the next part starts at 0xbf"},
      {"rule count at its most", 0x02, {0xFF}, kErrCorruptValidity,
       "Rule at offset 0xbf (28 bytes) lies beyond the end of the file (191 bytes)"},
      {"field out of range", 0x51, {0x03}, kErrCorruptValidity,
       "Rule 2: field 4 out of range (the table has 3 fields)"},
      {"two rules for one field", 0x51, {0x00}, kErrCorruptValidity,
       "Rule 2: a second record for field 1"},
      {"required flag", 0x37, {0x02}, kErrCorruptValidity, "Rule 1: required flag 0x2"},
      {"picture size too large", 0x52, {0x09}, kErrCorruptValidity,
       "Picture at offset 0xbd (9 bytes) lies beyond the end of the file (191 bytes)"},
      {"picture size without a picture", 0x52, {0x00}, kErrCorruptValidity,
       "Rule 2: picture size 0 for a picture"},
      {"lookup name not ended", 0x6D, std::vector<uint8_t>(0x50, 'x'), kErrCorruptValidity,
       "Lookup table name is not ended within its area"},
      {"a minimum announced that is not there", 0x5D, {0x01}, kErrCorruptValidity,
       "lies beyond the end of the file"},
  };
  for (const Flip& f : kFlips) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    dir.Copy("joins", "C.DB");
    std::vector<uint8_t> bytes = good;
    // The patch must lie inside the generated file, because std::copy writes in place over good's
    // copy.
    ASSERT_LE(f.offset + f.bytes.size(), bytes.size());
    std::copy(f.bytes.begin(), f.bytes.end(), bytes.begin() + static_cast<long>(f.offset));
    WriteFileBytes(dir.Path() + "/C.VAL", bytes);
    try {
      ReadFor(dir.Path(), "C.DB");
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      // The version flip must give kErrNotSupported, while every other flip must give
      // kErrCorruptValidity. In every case the message must name the written C.VAL.
      EXPECT_EQ(e.ErrorCode(), f.code);
      EXPECT_NE(e.Message().find("Validity check file: " + dir.Path() + "/C.VAL"),
                std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find(f.message), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace corvell::engine
