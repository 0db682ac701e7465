// corvell-export --check and --info on tables with validity checks (.VAL), run as users run
// them: the built program on copies of real tables, some changed to break a rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/cli/cli_test_util.h"
#include "tests/support/val_files.h"

namespace corvell::cli_test {
namespace {

using testing_util::ScratchDir;
using testing_util::WriteFile;

const std::string kTables = std::string(CORVELL_TEST_DATA) + "/tables";

// Copies the files of tables/<sub>/ whose names start with one of `stems` into `dir`.
void CopyTables(const std::string& sub, const std::vector<std::string>& stems,
                const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(kTables + "/" + sub)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = name.substr(0, name.find('.'));
    for (const std::string& s : stems) {
      if (s == stem) {
        std::filesystem::copy_file(entry.path(), dir + "/" + name);
        std::filesystem::permissions(dir + "/" + name, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
      }
    }
  }
}

// Replaces the one occurrence of `from` in the file by `to` (same length).
void Patch(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = ReadFile(path);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "not unique";
  bytes.replace(at, from.size(), to);
  WriteFile(path, bytes);
}

TEST(ValidityCliTest, CheckReportsExactlyTheBrokenRecordAndField) {
  ScratchDir dir;
  CopyTables("joins", {"A", "B", "C"}, dir.Path());
  {
    const Result r = RunCli(dir.Path(), {"--check", "C.DB"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "C.DB: 3 records, 4 rules, 0 violations\n");
    EXPECT_EQ(r.err, "");
  }
  // Record 2 (C=2, A=2, B=5): A becomes 9, which table A does not hold. Long values are stored
  // big-endian with the sign bit set.
  Patch(dir / "C.DB", std::string("\x80\0\0\x02\x80\0\0\x02\x80\0\0\x05", 12),
        std::string("\x80\0\0\x02\x80\0\0\x09\x80\0\0\x05", 12));
  const Result r = RunCli(dir.Path(), {"--check", "C.DB"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out,
            "C.DB: record 2, key 2: field 'A' = 9: no match in referential integrity "
            "'Reference A' with A.db\n"
            "C.DB: 3 records, 4 rules, 1 violation\n");
  EXPECT_EQ(r.err, "");
}

TEST(ValidityCliTest, CheckFindsBlankRequiredValuesAndBrokenPictures) {
  ScratchDir dir;
  CopyTables("db", {"AREACODE"}, dir.Path());
  CopyTables("fields", {"logical"}, dir.Path());
  // The first record's State (A2 behind Area Code A3, Country A30, Full State A21) becomes
  // "1X"; its picture is && (the key stays as it is, in its order).
  std::string table = ReadFile(dir / "AREACODE.DB");
  const size_t at = table.find("201");
  ASSERT_NE(at, std::string::npos);
  table.replace(at + 54, 2, "1X");
  WriteFile(dir / "AREACODE.DB", table);
  // logical.db's fourth value (True, 0x81) becomes blank; the field is required.
  std::string logical = ReadFile(dir / "logical.db");
  const size_t header =
      static_cast<unsigned char>(logical[2]) | static_cast<unsigned char>(logical[3]) << 8;
  ASSERT_EQ(logical.substr(header + 6, 4), std::string("\x81\x80\x81\x81"));
  logical[header + 9] = 0;
  WriteFile(dir / "logical.db", logical);

  const Result r = RunCli(dir.Path(), {"--check", "AREACODE.DB", "logical.db"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out,
            "AREACODE.DB: record 1, key '201': field 'State' = '1X': does not match the "
            "picture &&\n"
            "AREACODE.DB: 135 records, 2 rules, 1 violation\n"
            "logical.db: record 4, key -: field 'BOOL' = (blank): required\n"
            "logical.db: 4 records, 1 rule, 1 violation\n");
}

TEST(ValidityCliTest, DamagedValFileFailsTheCheckButNotTheExport) {
  ScratchDir dir;
  CopyTables("joins", {"A", "B", "C"}, dir.Path());
  std::string val = ReadFile(dir / "C.VAL");
  val.resize(val.size() - 3);
  WriteFile(dir / "C.VAL", val);
  const Result check = RunCli(dir.Path(), {"--check", "C.DB", "A.db"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(check.out, "A.db: 3 records, 0 rules, 0 violations\n");
  EXPECT_NE(check.err.find("corvell-export: C.DB: Corrupt validity check file; "
                           "Validity check file: ./C.VAL; Field list: "),
            std::string::npos)
      << check.err;
  const Result info = RunCli(dir.Path(), {"--info", "C.DB"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("Validity checks: C.VAL: damaged: Corrupt validity check file; "
                          "Validity check file: ./C.VAL; Field list: "),
            std::string::npos)
      << info.out;
  const Result sqlite = RunCli(dir.Path(), {"--sqlite", "out.sqlite", "C.DB"});
  EXPECT_EQ(sqlite.exit_code, 0) << sqlite.err;
  EXPECT_NE(sqlite.err.find("corvell-export: C.DB: warning: validity checks left out: Corrupt "
                            "validity check file; Validity check file: ./C.VAL; "),
            std::string::npos)
      << sqlite.err;
  // A version this engine does not know is not supported, not damaged.
  val = ReadFile(dir / "C.VAL");
  val[1] = 0x05;
  WriteFile(dir / "C.VAL", val);
  const Result unknown = RunCli(dir.Path(), {"--info", "C.DB"});
  EXPECT_NE(unknown.out.find("Validity checks: C.VAL: not supported (version 0x05)\n"),
            std::string::npos)
      << unknown.out;
  const Result all = RunCli(dir.Path(), {"--all-fields", "C.DB"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(ReadFile(dir / "C.csv"), "C,A,B\r\n1,1,4\r\n2,2,5\r\n3,3,6\r\n");
}

TEST(ValidityCliTest, InfoShowsTheRulesInParadoxTerms) {
  ScratchDir dir;
  CopyTables("joins", {"multiple"}, dir.Path());
  CopyTables("fields", {"logical"}, dir.Path());
  const Result r = RunCli(dir.Path(), {"--info", "multiple.db", "logical.db"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Validity checks: multiple.val\n"
                       "    2  FK\n"
                       "         Required\n"
                       "    3  A\n"
                       "         Picture:  [(*3{#}) ]*3{#}-*4{#}\n"
                       "  Referential integrity 'fk2': FK2 -> primary.db (key field 1), update "
                       "rule cascade\n"
                       "  Referential integrity 'fk_multiple_primary': FK -> primary.db (key "
                       "field 1), update rule cascade\n"
                       "  Referenced by 'to_multiple': to_multiple.db (field 2)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Validity checks: logical.val\n"
                       "    1  BOOL\n"
                       "         Required\n"
                       "         Default:  True\n"),
            std::string::npos)
      << r.out;
}

// The joins tables into one database, children given before their parents: the foreign keys
// are there, hold, and refuse a breaking row (tests/cli/validity_sqlite_check.py).
TEST(ValidityCliTest, SqliteCarriesTheRulesIntoTheSchema) {
  ScratchDir dir;
  const std::vector<std::string> tables = {
      "C", "fk1", "fk2", "fk3", "fk4", "to_multiple", "multiple", "primary", "two", "A", "B"};
  CopyTables("joins", tables, dir.Path());
  CopyTables("db", {"AREACODE"}, dir.Path());
  std::vector<std::string> args = {"--sqlite", "all.sqlite"};
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    const std::string ext = name.substr(name.find('.') + 1);
    if (ext == "db" || ext == "DB") args.push_back(name);
  }
  std::sort(args.begin() + 2, args.end());  // C.DB before A.db: upper case sorts first
  const Result r = RunCli(dir.Path(), args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Result check = RunProgram(
      dir.Path(), "python3",
      {std::string(CORVELL_SOURCE_DIR) + "/tests/cli/validity_sqlite_check.py", "all.sqlite"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A rule that the data breaks is left out of the schema with a warning, and kept in
// corvell_rules.
TEST(ValidityCliTest, SqliteLeavesOutARuleTheDataBreaks) {
  ScratchDir dir;
  CopyTables("joins", {"A", "B", "C"}, dir.Path());
  Patch(dir / "C.DB", std::string("\x80\0\0\x02\x80\0\0\x02\x80\0\0\x05", 12),
        std::string("\x80\0\0\x02\x80\0\0\x09\x80\0\0\x05", 12));
  const Result r = RunCli(dir.Path(), {"--sqlite", "out.sqlite", "C.DB", "A.db", "B.db"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "corvell-export: C.DB: warning: field 'A': Referential integrity 'Reference A' with "
            "A.db, update rule cascade: left out: 1 record breaks it\n");
  const Result q = RunProgram(dir.Path(), "python3",
                              {"-c",
                               "import sqlite3; db = sqlite3.connect('out.sqlite');"
                               "print(db.execute('PRAGMA foreign_key_list(\"C\")').fetchall());"
                               "print(db.execute(\"SELECT schema FROM corvell_rules WHERE rule = "
                               "'integrity'\").fetchall())"});
  EXPECT_EQ(q.out,
            "[(0, 0, 'B', 'B', 'B', 'CASCADE', 'RESTRICT', 'NONE')]\n"
            "[('left out: 1 record breaks it',), ('FOREIGN KEY (\"B\") REFERENCES \"B\" (\"B\") "
            "ON UPDATE CASCADE ON DELETE RESTRICT',)]\n")
      << q.err;
}

// C.VAL with a minimum and a maximum for field C (long), made by hand as Paradox lays them out:
// the markers at +0x0C and +0x10 of its rule record, the two values (in the record's encoding)
// behind the record's 0x1C bytes, the offsets of the parts behind them moved on.
std::string ValWithRange(const std::string& val, int32_t minimum, int32_t maximum) {
  const auto be = [](int32_t v) {
    const auto u = static_cast<uint32_t>(v) ^ 0x80000000u;
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
  };
  std::string out = val;
  out[0x35 + 0x0C] = 1;
  out[0x35 + 0x10] = 1;
  out.insert(0x35 + 0x1C, be(minimum) + be(maximum));
  const auto move_on = [&out](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(out[at + i]);
    v += 8;
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  move_on(0x09);
  move_on(0x0D);
  return out;
}

TEST(ValidityCliTest, MinimumAndMaximumInCheckInfoAndSqlite) {
  ScratchDir dir;
  CopyTables("joins", {"A", "B", "C"}, dir.Path());
  const std::string val = ReadFile(dir / "C.VAL");
  WriteFile(dir / "C.VAL", ValWithRange(val, 2, 2));
  const Result check = RunCli(dir.Path(), {"--check", "C.DB"});
  EXPECT_EQ(check.exit_code, 3) << check.err;
  EXPECT_EQ(check.out,
            "C.DB: record 1, key 1: field 'C' = 1: below the minimum 2\n"
            "C.DB: record 3, key 3: field 'C' = 3: above the maximum 2\n"
            "C.DB: 3 records, 6 rules, 2 violations\n");
  const Result info = RunCli(dir.Path(), {"--info", "C.DB"});
  EXPECT_NE(info.out.find("    1  C\n"
                          "         Required\n"
                          "         Minimum:  2\n"
                          "         Maximum:  2\n"),
            std::string::npos)
      << info.out;
  const Result broken = RunCli(dir.Path(), {"--sqlite", "broken.sqlite", "C.DB"});
  EXPECT_EQ(broken.exit_code, 0) << broken.err;
  EXPECT_EQ(broken.err,
            "corvell-export: C.DB: warning: field 'C': Minimum 2: left out: 1 record breaks it\n"
            "corvell-export: C.DB: warning: field 'C': Maximum 2: left out: 1 record breaks it\n");

  WriteFile(dir / "C.VAL", ValWithRange(val, -5, 3));
  const Result fits = RunCli(dir.Path(), {"--check", "C.DB"});
  EXPECT_EQ(fits.exit_code, 0) << fits.out << fits.err;
  const Result sqlite = RunCli(dir.Path(), {"--sqlite", "ok.sqlite", "C.DB"});
  EXPECT_EQ(sqlite.exit_code, 0) << sqlite.err;
  const Result q = RunProgram(
      dir.Path(), "python3",
      {"-c",
       "import sqlite3\n"
       "db = sqlite3.connect('ok.sqlite')\n"
       "print(db.execute(\"SELECT schema FROM corvell_rules WHERE rule IN ('minimum', 'maximum')\")"
       ".fetchall())\n"
       "for c in (-6, 4, 0):\n"
       "    try:\n"
       "        db.execute('INSERT INTO \"C\" VALUES (?, 1, 4)', (c,))\n"
       "        print(c, 'stored')\n"
       "    except sqlite3.IntegrityError as e:\n"
       "        print(c, 'refused:', e)\n"});
  EXPECT_EQ(q.out,
            "[('CHECK (\"C\" >= -5)',), ('CHECK (\"C\" <= 3)',)]\n"
            "-6 refused: CHECK constraint failed: C\n"
            "4 refused: CHECK constraint failed: C\n"
            "0 stored\n")
      << q.err;
}

void WriteVal(const std::string& path, const std::vector<testing_val::Rule>& rules) {
  const std::vector<uint8_t> bytes = testing_val::Paradox3Val(rules);
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A Paradox 3.x application: ORDERS with pictures of alternatives, C with a digit list on an
// integer, a lookup into another table and one into itself. Every rule is read, holds on the
// real rows in --check and in SQLite, and SQLite refuses what breaks each kind
// (tests/cli/validity_paradox3_check.py).
TEST(ValidityCliTest, Paradox3RulesThroughCheckInfoAndSqlite) {
  ScratchDir dir;
  CopyTables("db", {"ORDERS"}, dir.Path());
  CopyTables("joins", {"A", "B", "C"}, dir.Path());
  std::filesystem::remove(dir / "C.VAL");
  std::filesystem::remove(dir / "A.VAL");
  std::filesystem::remove(dir / "B.VAL");
  WriteVal(dir / "ORDERS.VAL",
           {{.field = 0, .required = true},
            {.field = 3, .cleared = true},
            {.field = 4, .picture = "DHL,Emery,FedEx,UPS,US Mail"},
            {.field = 8, .picture = "FOB,Net 30"},
            {.field = 9, .picture = "C{ash,heck,redit,OD},Visa,MC,AmEx"},
            {.field = 10, .picture = "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec"}});
  WriteVal(dir / "C.VAL", {{.field = 0, .required = true, .picture = "{1,2,3,4,5,6}"},
                           {.field = 1, .lookup = "C.DB"},
                           {.field = 2, .lookup = "B.db"}});

  const Result check = RunCli(dir.Path(), {"--check", "ORDERS.DB", "C.DB", "B.db"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out,
            "ORDERS.DB: 224 records, 5 rules, 0 violations\n"
            "C.DB: 3 records, 4 rules, 0 violations\n"
            "B.db: 3 records, 0 rules, 0 violations\n");
  EXPECT_EQ(check.err, "");

  const Result info = RunCli(dir.Path(), {"--info", "C.DB"});
  EXPECT_NE(info.out.find("Validity checks: C.VAL\n"
                          "    1  C\n"
                          "         Required\n"
                          "         Picture:  {1,2,3,4,5,6}\n"
                          "    2  A\n"
                          "         Lookup:   C.DB (all corresponding fields, help and fill)\n"
                          "    3  B\n"
                          "         Lookup:   B.db (all corresponding fields, help and fill)\n"),
            std::string::npos)
      << info.out;

  const Result sqlite =
      RunCli(dir.Path(), {"--sqlite", "app.sqlite", "ORDERS.DB", "C.DB", "B.db", "A.db"});
  EXPECT_EQ(sqlite.exit_code, 0) << sqlite.err;
  EXPECT_EQ(sqlite.err, "");
  const Result py = RunProgram(
      dir.Path(), "python3",
      {std::string(CORVELL_SOURCE_DIR) + "/tests/cli/validity_paradox3_check.py", "app.sqlite"});
  EXPECT_EQ(py.exit_code, 0) << py.out << py.err;
}

// Names other than the file's: --names-from-folders, --table-name and --append. Every foreign
// key names its parent's table as the database holds it, and every row passes.
TEST(ValidityCliTest, ForeignKeysNameTheParentAsWritten) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "joins");
  std::filesystem::create_directories(dir / "db");
  CopyTables("joins", {"A", "B", "C"}, dir / "joins");
  CopyTables("db", {"AREACODE"}, dir / "db");
  const std::string check_fk = std::string(CORVELL_SOURCE_DIR) + "/tests/cli/validity_fk_check.py";

  const Result folders =
      RunCli(dir.Path(), {"--sqlite", "folders.sqlite", "--names-from-folders", "joins/C.DB",
                          "joins/A.db", "joins/B.db", "db/AREACODE.DB"});
  EXPECT_EQ(folders.exit_code, 0) << folders.err;
  EXPECT_EQ(folders.err, "");
  const Result folders_py = RunProgram(
      dir.Path(), "python3",
      {check_fk, "folders.sqlite", "joins_C", "A", "joins_A", "A"});
  EXPECT_EQ(folders_py.exit_code, 0) << folders_py.out << folders_py.err;

  // The parents first, then the child under a name of its own, added to the database.
  const Result parents =
      RunCli(dir.Path(), {"--sqlite", "append.sqlite", "joins/A.db", "joins/B.db"});
  EXPECT_EQ(parents.exit_code, 0) << parents.err;
  const Result child = RunCli(
      dir.Path(), {"--sqlite", "append.sqlite", "--append", "--table-name", "kids", "joins/C.DB"});
  EXPECT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.err, "");
  const Result append_py =
      RunProgram(dir.Path(), "python3", {check_fk, "append.sqlite", "kids", "A", "A", "A"});
  EXPECT_EQ(append_py.exit_code, 0) << append_py.out << append_py.err;
}

// A lookup table that cannot be read: its rule is not checked, each rule that needs it says so,
// and the summary does not call the table clean.
TEST(ValidityCliTest, CheckSaysWhatItCouldNotCheck) {
  ScratchDir dir;
  CopyTables("joins", {"C", "B"}, dir.Path());
  std::filesystem::remove(dir / "C.VAL");
  WriteVal(dir / "C.VAL", {{.field = 1, .lookup = "A.db"}, {.field = 2, .lookup = "B.db"}});
  const Result r = RunCli(dir.Path(), {"--check", "C.DB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "C.DB: 3 records, 2 rules (1 not checked), 0 violations in the rules checked\n");
  EXPECT_EQ(r.err.find("C.DB: warning: lookup table A.db not checked: "), 16u) << r.err;
  EXPECT_EQ(r.err.find(".;"), std::string::npos) << r.err;

}

}  // namespace
}  // namespace corvell::cli_test
