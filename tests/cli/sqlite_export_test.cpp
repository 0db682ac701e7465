// corvell-export --sqlite end to end: the built binary writes databases, and Python's sqlite3
// module reads them back (tests/cli/sqlite_check.py).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/engine.h"
#include "tableaccess/fields.h"
#include "tests/cli/cli_test_util.h"
#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"
#include "tests/support/val_files.h"

namespace corvell {
namespace {

using cli_test::ExitCode;
using cli_test::kBinary;
using cli_test::Result;
using cli_test::RunCli;
using cli_test::RunProgram;
using pxfixture::ExportRecord;
using pxfixture::ExportTableOptions;
using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

// Path of the Python helper, used here in two modes: "query" runs SQL statements and "check"
// compares a database with an expected JSON file. CORVELL_SOURCE_DIR and CORVELL_TEST_DATA must be
// defined at compile time.
const std::string kChecker = std::string(CORVELL_SOURCE_DIR) + "/tests/cli/sqlite_check.py";
// Root of the sample tables. The first test reads every .db file one folder below it; the other
// tests copy single tables out of its subfolders.
const std::string kTables = std::string(CORVELL_TEST_DATA) + "/tables";

// The rows of each of `statements` on the database, each row as Python's repr() of its tuple,
// one per line; one Python run for all of them.
std::vector<std::string> Queries(const std::string& cwd, const std::string& db,
                                 const std::vector<std::string>& statements) {
  // The checker gets the database and then each statement as its own argument, so a statement
  // holding spaces or quotes needs no shell escaping.
  std::vector<std::string> args = {kChecker, "query", db};
  args.insert(args.end(), statements.begin(), statements.end());
  const Result r = RunProgram(cwd, "python3", args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Starts with one empty answer. Each line is added to the last answer, and a "--" line opens the
  // next one. Since a "--" follows every statement's rows, one answer too many is left at the end
  // and popped below. For example, "('a',)\n--\n--\n" gives ["('a',)\n", "", ""], which is popped
  // to two answers; the second is empty, for a statement with no rows.
  std::vector<std::string> answers(1);
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    // The substring keeps its newline, so each answer is its rows, each ending in "\n". Any text
    // after the last newline is dropped.
    const std::string line = r.out.substr(start, end - start + 1);
    if (line == "--\n") {
      answers.emplace_back();
    } else {
      answers.back() += line;
    }
  }
  answers.pop_back();
  EXPECT_EQ(answers.size(), statements.size()) << r.out;
  // After a mismatch has been reported, the list is padded or cut to one answer per statement, so
  // callers can index it or call front() even when the output was empty.
  answers.resize(statements.size());
  return answers;
}

// One statement's rows, or an empty string when it returned none.
std::string Query(const std::string& cwd, const std::string& db, const std::string& sql) {
  return Queries(cwd, db, {sql}).front();
}

// Runs the binary on a pseudo-terminal and sends it `signal_number` as soon as the terminal
// shows `wait_for`. Returns the exit code (128 + signal when the signal ended it); `shown`
// receives what the terminal showed.
int RunUntilPrompt(const std::string& cwd, std::vector<std::string> args,
                   const std::string& wait_for, int signal_number,
                   std::string* shown_out = nullptr) {
  // execv wants mutable char pointers, which is why args is taken by value: its strings are
  // pointed at and must live until the exec.
  std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int master = -1;
  // The child gets the pseudo-terminal as its controlling terminal and standard streams, so a
  // program that asks for a password on its terminal prompts here.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Only the child runs this. The two exit codes tell a failed chdir apart from a failed exec in
    // the returned code.
    if (chdir(cwd.c_str()) != 0) _exit(120);
    execv(kBinary.c_str(), argv.data());
    _exit(122);
  }
  std::string shown;
  bool sent = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Twenty seconds without output ends the wait, so a program that never prompts, or hangs,
    // cannot stall the test.
    if (poll(&p, 1, 20000) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof(buffer));
    // Reading goes on after the signal until the terminal closes (read gives 0 or an error once
    // the child is gone), so shown holds everything the program printed while ending.
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
    if (!sent && shown.find(wait_for) != std::string::npos) {
      // The signal is sent once, at the first sight of the text; later output that repeats the
      // text sends nothing more.
      kill(pid, signal_number);
      sent = true;
    }
  }
  close(master);
  // Fails the test when the text never appeared; the exit code is still returned.
  EXPECT_TRUE(sent) << shown;
  if (shown_out != nullptr) *shown_out = shown;
  return ExitCode(pid);
}

// Builds a fixture record from the three text fields every test sets; all other fields keep
// ExportRecord's defaults.
ExportRecord Record(std::string clli, std::string item, std::string weight) {
  ExportRecord r;
  r.clli = std::move(clli);
  r.item = std::move(item);
  r.weight = std::move(weight);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The stored values of the real tables, for sqlite_check.py: the engine's raw field reads as
// JSON (numbers as they are, doubles as the hex of their bytes, texts and blobs as hex of their
// bytes in the table's code page), in primary-key order.

std::string Hex(const uint8_t* data, size_t size) {
  // Each byte becomes two lowercase digits, high nibble first: the bytes 0x01 0xab give "01ab".
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  // Wrapped in quotes so the result drops straight into the JSON as a string.
  return "\"" + hex + "\"";
}

// The string's bytes are taken as they are, so the hex shows the code page's bytes and not a
// decoded text.
std::string Hex(const std::string& text) {
  return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Gives the kind name sqlite_check.py compares against. Every type not listed here falls to
// "blob", including ftBytes and ftGraphic, which RawValue then tells apart.
const char* KindOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
      return "text";
    case TFieldType::ftMemo:
      return "memo";
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return "int";
    case TFieldType::ftBoolean:
      return "bool";
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return "real";
    case TFieldType::ftBCD:
      return "bcd";
    case TFieldType::ftDate:
      return "date";
    case TFieldType::ftTime:
      return "time";
    case TFieldType::ftDateTime:
      return "timestamp";
    default:
      return "blob";
  }
}

// One value of the current record as JSON.
std::string RawValue(const engine::Cursor& cursor, const TFieldDef& def) {
  // Field numbers start at 1 while the cursor's reads take a 0-based column, so field 3 is read at
  // index 2.
  const size_t index = static_cast<size_t>(def.field_no - 1);
  const std::string kind = KindOf(def.data_type);
  // Memos and every blob kind except fixed bytes come through ReadBlob; a failed read counts as
  // null.
  if (kind == "memo" || (kind == "blob" && def.data_type != TFieldType::ftBytes)) {
    std::vector<uint8_t> content;
    if (!cursor.ReadBlob(index, content)) return "null";
    // A graphic value is the picture behind its 8-byte header (01 00 00 01, then the length).
    if (def.data_type == TFieldType::ftGraphic && content.size() >= 8 && content[0] == 1 &&
        content[3] == 1 && ReadU32LE(content.data() + 4) == content.size() - 8) {
      return Hex(content.data() + 8, content.size() - 8);
    }
    return Hex(content.data(), content.size());
  }
  // Zeroed so that a failed read of a bytes field shows zeros for its whole declared size.
  uint8_t buffer[512] = {};
  size_t delivered = 0;
  if (!cursor.ReadField(index, buffer, &delivered)) {
    // A bytes field is its stored bytes, zeros included.
    return def.data_type == TFieldType::ftBytes ? Hex(buffer, static_cast<size_t>(def.size))
                                                : "null";
  }
  // Little-endian 16-bit read, done by hand so it does not depend on host byte order: the bytes ff
  // ff give 65535.
  const auto u16 = [&] { return static_cast<unsigned>(buffer[0] | buffer[1] << 8); };
  int32_t s32 = 0;
  // Copied even when unused; the 4-byte integer, date and time values are taken from here in host
  // byte order.
  std::memcpy(&s32, buffer, 4);
  // Text stops at the first zero byte within what was delivered, so padding after the value is not
  // part of it.
  if (kind == "text") return Hex(buffer, strnlen(reinterpret_cast<char*>(buffer), delivered));
  if (kind == "int" && def.data_type == TFieldType::ftSmallint) {
    // The same two bytes read as signed: ff ff is 65535 as a word but -1 as a smallint.
    return std::to_string(static_cast<int16_t>(u16()));
  }
  if (kind == "int" && def.data_type == TFieldType::ftWord) return std::to_string(u16());
  if (kind == "int" || kind == "date" || kind == "time") return std::to_string(s32);
  // Booleans come out as the number in their first two bytes, not as true or false.
  if (kind == "bool") return std::to_string(u16());
  // Doubles and timestamps are compared as their 8 raw bytes, so rounding in printing can neither
  // hide nor invent a difference.
  if (kind == "real" || kind == "timestamp") return Hex(buffer, 8);
  return Hex(buffer, delivered);  // BCD (34 bytes), bytes
}

// The JSON of one table for sqlite_check.py.
std::string ExpectedTable(const std::string& directory, const std::string& file,
                          const std::string& path_as_given) {
  // Opens the table read-only with the password "123", the same one the test's pw.txt gives the
  // program, so protected tables are read the same way here and by the export.
  engine::Database database(directory);
  engine::CursorOptions options;
  options.table_name = file;
  options.open_mode = engine::OpenMode::kReadOnly;
  const auto cursor = database.OpenCursor(options, {"123"});
  const engine::TableInfo& info = cursor->Info();
  const std::vector<TFieldDef> defs = FieldDefsFromEngine(info.fields);
  // Maps a field number to its position in defs, which is the column number the checker uses. A
  // number that matches no field becomes JSON null.
  const auto column_of = [&defs](uint16_t field_no) {
    for (size_t i = 0; i < defs.size(); ++i) {
      if (defs[i].field_no == field_no) return std::to_string(i);
    }
    return std::string("null");
  };

  // The name drops everything from the last dot: "INVENT.DB" gives "INVENT", and a file with no
  // dot keeps its whole name.
  std::string json = "{\"name\": \"" + file.substr(0, file.rfind('.')) + "\", \"path\": \"" +
                     path_as_given + "\", \"version\": \"" + info.version_text +
                     "\", \"code_page\": " + std::to_string(info.code_page) + ", \"charset\": \"" +
                     info.character_set + "\", \"sort_order\": \"" + info.sort_order +
                     "\", \"fields\": [";
  // Field names go out as hex so that every byte of the code page survives the JSON unchanged.
  for (size_t i = 0; i < defs.size(); ++i) {
    json += (i ? ", " : "") + std::string("{\"name\": ") + Hex(defs[i].name) + ", \"kind\": \"" +
            KindOf(defs[i].data_type) + "\"}";
  }
  json += "], \"key\": [";
  std::string indexes;
  // The primary index's columns fill "key"; every other index goes into "indexes" with its name as
  // hex. Its unique and descending flags are written as 1 or 0, and case_insensitive as a JSON
  // boolean.
  for (const engine::IndexDesc& index : info.indexes) {
    std::string columns;
    for (const uint16_t number : index.field_numbers) {
      columns += (columns.empty() ? "" : ", ") + column_of(number);
    }
    if (index.primary) {
      json += columns;
      continue;
    }
    indexes += std::string(indexes.empty() ? "" : ", ") + "{\"name\": " + Hex(index.name) +
               ", \"fields\": [" + columns + "], \"unique\": " + (index.unique ? "1" : "0") +
               ", \"descending\": " + (index.descending ? "1" : "0") +
               ", \"case_insensitive\": " + (index.case_insensitive ? "true" : "false") + "}";
  }
  json += "], \"indexes\": [" + indexes + "], \"rows\": [";
  // Rows are read from the start in the cursor's order. The first flag decides whether a comma
  // goes before a row.
  cursor->SetToBegin();
  for (bool first = true; cursor->Next(); first = false) {
    json += first ? "[" : ", [";
    for (size_t i = 0; i < defs.size(); ++i) json += (i ? ", " : "") + RawValue(*cursor, defs[i]);
    json += "]";
  }
  return json + "]}";
}

// Exports every sample table in one run, then has Python compare each stored value, key and index
// with what the engine reads directly.
TEST(SqliteExportRealTables, EveryValueTypeKeyAndIndexReadsBackInPython) {
  ScratchDir dir;
  // The password file answers for protected tables, so the run never prompts and needs no
  // terminal.
  WriteFile(dir / "pw.txt", "123\n");
  std::vector<std::string> args = {"--sqlite", "all.sqlite", "--password-file", "pw.txt"};
  std::string expected = "{\"tables\": [";
  std::vector<std::filesystem::path> files;
  for (const auto& folder : std::filesystem::directory_iterator(kTables)) {
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      std::string ext = file.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      // Extensions are compared in lowercase, so both ".db" and ".DB" files are taken. Only one
      // folder level below kTables is searched.
      if (ext == ".db") files.push_back(file.path());
    }
  }
  // Sorting fixes a single order for both the expected JSON and the command line, so the i-th
  // table in the JSON is the i-th table passed.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // The four option arguments come first, so more than four arguments means a table was already
    // added and a comma is needed.
    expected += (args.size() > 4 ? ", " : "") +
                ExpectedTable(file.parent_path().string(), file.filename().string(), file.string());
    args.push_back(file.string());
  }
  WriteFile(dir / "expected.json", expected + "]}");
  // Guards against a missing or moved data folder: with an empty list, the checker's "0 tables
  // checked, 0 problems" would let the test pass.
  ASSERT_GT(files.size(), 40u);

  const Result r = RunCli(dir.Path(), args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // joinb's Id 4 is not in joina, its lookup table (--check finds it too).
  EXPECT_EQ(r.out + r.err,
            "corvell-export: " + kTables +
                "/joins/joinb.db: warning: field 'Id': Lookup joina.db (just current field, help "
                "and fill): left out: 1 record breaks it\n");
  // The checker reads all.sqlite with Python's sqlite3 and compares every table with
  // expected.json.
  const Result check =
      RunProgram(dir.Path(), "python3", {kChecker, "check", "all.sqlite", "expected.json"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(std::to_string(files.size()) + " tables checked, 0 problems"),
            std::string::npos)
      << check.out;
  // A normal database: no journal left, the rollback journal on disk for later writers.
  EXPECT_EQ(DirNames(dir.Path()),
            (std::vector<std::string>{"all.sqlite", "expected.json", "pw.txt"}));
  // The repr of a one-value row, here the journal mode text.
  EXPECT_EQ(Query(dir.Path(), "all.sqlite", "PRAGMA journal_mode"), "('delete',)\n");
}

// ---------------------------------------------------------------------------------------------
// Generated tables: runs that fail in part, are interrupted, or add to a database.

class SqliteExportTest : public ::testing::Test {
 protected:
  // dir_ is a fresh scratch folder for each test. a/INVENT.DB and b/invent.db differ only in case,
  // so both ask for the same SQLite table name.
  void SetUp() override {
    mkdir((dir_ / "a").c_str(), 0777);
    mkdir((dir_ / "b").c_str(), 0777);
    // The weight's 0xe9 byte reads back as 'é' in the expected rows of the tests below.
    std::vector<ExportRecord> records = {Record("B", "2", "w2"), Record("A", "1", "w\xe9")};
    // Only B's array gets values; A's array stays blank and later shows as zero bytes.
    records[0].total_inv = pxfixture::ArrayFromDoubles(std::array<double, 16>{1.5, -0.25});
    pxfixture::WriteExportLayoutTable(dir_ / "a/INVENT.DB", records);
    pxfixture::WriteExportLayoutTable(dir_ / "b/invent.db", {Record("Z", "9", "other")});
    // The empty weight reads back as None in the queries below.
    pxfixture::WriteExportLayoutTable(dir_ / "stock.db", {Record("S", "9", "")});
  }

  std::vector<std::string> Ask(const std::vector<std::string>& statements) {
    return Queries(dir_.Path(), "out.sqlite", statements);
  }
  static std::string Rows(const std::string& table) {
    // The table name is put in double quotes without doubling any inner quote, so this serves only
    // names that have none.
    return "SELECT CLLI, ITEM, Weight FROM \"" + table + "\" ORDER BY rowid";
  }
  static constexpr const char* kSources =
      "SELECT name, path, records FROM corvell_source ORDER BY name";
  static constexpr const char* kIntegrity = "PRAGMA integrity_check";
  // A table named INVENT whose second record holds a time that no clock shows: it fails after
  // its first record went in.
  void WriteFailingInvent(const std::string& path) {
    ExportTableOptions options;
    // Adds a 4-byte field At, whose value in each record is that record's raw extra string.
    options.extra_fields = {{"At", 0x14, 4}};
    std::vector<ExportRecord> records = {Record("C", "1", "c1"), Record("C", "2", "c2")};
    records[0].extra = {std::string("\x80\x00\x00\x01", 4)};
    records[1].extra = {std::string("\xff\xff\xff\xff", 4)};
    pxfixture::WriteExportLayoutTable(path, records, options);
  }

  ScratchDir dir_;
};

// Tables are written in argument order, so c's failing INVENT comes before a's and leaves the name
// free for it.
TEST_F(SqliteExportTest, FailedTablesAreLeftOutAndTheOthersWritten) {
  mkdir((dir_ / "c").c_str(), 0777);
  WriteFailingInvent(dir_ / "c/INVENT.DB");
  // Names that SQL must quote: a table and a field with a double quote.
  ExportTableOptions odd;
  odd.omit_fields = {"VS Inv", "VIS Inv", "Total Inv"};
  odd.extra_fields = {{"Sa\"y", 0x01, 5}};
  ExportRecord quoted = Record("Q", "1", "");
  quoted.extra = {"it's"};
  pxfixture::WriteExportLayoutTable(dir_ / "we\"ird.db", {quoted}, odd);

  // The failing table comes first and the missing one sits in the middle, so the tables after each
  // failure show that the run goes on.
  const Result r = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "c/INVENT.DB", "a/INVENT.DB",
                                        "MISSING.DB", "b/invent.db", "stock.db", "we\"ird.db"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = {
      "corvell-export: c/INVENT.DB: Value of field 'At' is out of range\n",
      "corvell-export: MISSING.DB: Table does not exist\n",
      "corvell-export: b/invent.db: table \"invent\" is already written from a/INVENT.DB in "
      "this run\n"};
  // Each line is searched for after the end of the previous match, so the three lines must appear
  // in this order. A line not found leaves at unchanged, so the remaining lines are still checked.
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = r.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
    at = found == std::string::npos ? at : found + line.size();
  }
  // Exactly three newlines means stderr holds no line beyond these three.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;

  // c's failed INVENT left nothing behind; a's took the name; b's failed on it.
  EXPECT_EQ(Ask({Rows("INVENT"), Rows("stock"), "SELECT * FROM \"we\"\"ird\"",
                 "SELECT name FROM pragma_table_info('we\"ird')", kSources,
                 "SELECT typeof(\"Total Inv\"), length(\"Total Inv\"), "
                 "hex(substr(\"Total Inv\", 1, 16)) FROM INVENT"}),
            (std::vector<std::string>{"('A', '1', 'wé')\n('B', '2', 'w2')\n", "('S', '9', None)\n",
                                      "('Q', '1', None, \"it's\")\n",
                                      "('CLLI',)\n('ITEM',)\n('Weight',)\n('Sa\"y',)\n",
                                      "('INVENT', 'a/INVENT.DB', 2)\n('stock', 'stock.db', 1)\n"
                                      "('we\"ird', 'we\"ird.db', 1)\n",
                                      "('blob', 128, '00000000000000000000000000000000')\n"
                                      "('blob', 128, '000000000000F83F000000000000D0BF')\n"}));
}

// A run replaces out.sqlite only when it writes a table and finishes. Failures, signals and
// refused OUT paths all leave the earlier file exactly as it was, byte for byte.
TEST_F(SqliteExportTest, AnEarlierDatabaseStaysUntilARunEnds) {
  ASSERT_EQ(RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "stock.db"}).exit_code, 0);
  // A byte copy of the first database, compared after every later run that must not replace it.
  const std::string earlier = ReadFile(dir_ / "out.sqlite");
  ExportTableOptions options;
  // Without a password file, this protected table makes the program prompt on its terminal, which
  // is what RunUntilPrompt waits for.
  options.password = "Secret7";
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("L", "1", "x")}, options);

  // No table written: nothing replaces the earlier database.
  const Result none = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "MISSING.DB"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(ReadFile(dir_ / "out.sqlite"), earlier);

  // The folder listing before the signal runs; each of those runs must leave it the same.
  const std::vector<std::string> names = DirNames(dir_.Path());
  // A signal (or a power cut: SIGKILL) while a run waits for a password: the earlier database
  // as it was; a signal the program sees also removes its temporary file.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::string shown;
    const int code =
        RunUntilPrompt(dir_.Path(), {"--sqlite", "out.sqlite", "a/INVENT.DB", "LOCKED.DB"},
                       "Password for LOCKED.DB: ", signal_number, &shown);
    // 128 plus the signal's number shows the signal itself ended the program; for SIGINT, which is
    // 2, that is 130.
    EXPECT_EQ(code, 128 + signal_number);
    // The first table's progress bar was shown before the prompt.
    EXPECT_LT(shown.find("a/INVENT.DB"), shown.find("Password for LOCKED.DB: ")) << shown;
    EXPECT_EQ(ReadFile(dir_ / "out.sqlite"), earlier);
    std::vector<std::string> left = DirNames(dir_.Path());
    // SIGKILL cannot be caught, so only here may a temporary file remain; names holding ".tmp" are
    // dropped before comparing.
    if (signal_number == SIGKILL) {
      std::erase_if(left, [](const std::string& name) { return name.find(".tmp") != name.npos; });
    }
    EXPECT_EQ(left, names);
  }

  // Not a database file: a folder. A missing folder of OUT is made.
  const Result folder = RunCli(dir_.Path(), {"--sqlite", "a", "stock.db"});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.err, "corvell-export: a: is a folder, not a database file\n");
  // A forgotten OUT ("--sqlite A.DB B.DB") leaves the table that stood in its place alone.
  const std::string table = ReadFile(dir_ / "stock.db");
  // stock.db is a table, not an SQLite file, so naming it as OUT is refused.
  const Result forgotten = RunCli(dir_.Path(), {"--sqlite", "stock.db", "a/INVENT.DB"});
  EXPECT_EQ(forgotten.exit_code, 1);
  EXPECT_EQ(forgotten.err,
            "corvell-export: stock.db: is not an SQLite database; it is left as it is\n");
  EXPECT_EQ(ReadFile(dir_ / "stock.db"), table);
  // Neither new nor new/sub exists beforehand; the run creates both.
  const Result made = RunCli(dir_.Path(), {"--sqlite", "new/sub/out.sqlite", "stock.db"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(DirNames(dir_ / "new/sub"), std::vector<std::string>{"out.sqlite"});

  // A database that the user may not write (in a folder where he may) is not replaced.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  // Mode 0644 lets only the owner write, and as root the test's files belong to root, so a run
  // under another user id can read the database but not write it.
  chmod((dir_ / "out.sqlite").c_str(), 0644);
  const Result denied =
      RunProgram(dir_.Path(), kBinary, {"--sqlite", "out.sqlite", "stock.db"}, {}, true);
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err, "corvell-export: out.sqlite: File access denied\n");
  EXPECT_EQ(ReadFile(dir_ / "out.sqlite"), earlier);
}

// With --append the database is kept, and each table is swapped inside one transaction, so a table
// that fails or is interrupted leaves the previous one whole.
TEST_F(SqliteExportTest, AppendReplacesATableInOneTransaction) {
  ASSERT_EQ(RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "a/INVENT.DB", "stock.db"}).exit_code,
            0);
  // Snapshot of INVENT's rows and the source rows, compared after the failing append.
  const std::vector<std::string> before = Ask({Rows("INVENT"), kSources});

  // A new INVENT that fails half-way: the old one stays, rows and source row.
  mkdir((dir_ / "c").c_str(), 0777);
  WriteFailingInvent(dir_ / "c/INVENT.DB");
  const Result failed = RunCli(dir_.Path(), {"--append", "--sqlite", "out.sqlite", "c/INVENT.DB"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "corvell-export: c/INVENT.DB: Value of field 'At' is out of range\n");
  EXPECT_EQ(Ask({Rows("INVENT"), kSources}), before);

  // b's invent replaces INVENT (SQLite's names ignore case), stock stays, C is added.
  pxfixture::WriteExportLayoutTable(dir_ / "C.DB", {Record("C", "3", "")});
  // The new source row is named "invent", after b's file. Rows("INVENT") still finds it because
  // SQLite table names ignore case.
  const Result r =
      RunCli(dir_.Path(), {"--append", "--sqlite", "out.sqlite", "b/invent.db", "C.DB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "corvell-export: b/invent.db: replaced table \"invent\" of out.sqlite, exported "
            "earlier from a/INVENT.DB\n");
  // Source rows sort by name in SQLite's binary order, so uppercase 'C' comes before 'invent' and
  // 'stock'.
  EXPECT_EQ(Ask({Rows("INVENT"), Rows("stock"), kSources, kIntegrity}),
            (std::vector<std::string>{
                "('Z', '9', 'other')\n", "('S', '9', None)\n",
                "('C', 'C.DB', 1)\n('invent', 'b/invent.db', 1)\n('stock', 'stock.db', 1)\n",
                "('ok',)\n"}));

  // Interrupted while adding: the tables added before the signal are in, the database sound.
  ExportTableOptions options;
  options.password = "Secret7";
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("L", "1", "x")}, options);
  // a/INVENT.DB is written before the prompt for LOCKED.DB, so its rows A and B replace b's Z even
  // though SIGTERM ends the run.
  EXPECT_EQ(RunUntilPrompt(dir_.Path(),
                           {"--append", "--sqlite", "out.sqlite", "a/INVENT.DB", "LOCKED.DB"},
                           "Password for LOCKED.DB: ", SIGTERM),
            128 + SIGTERM);
  EXPECT_EQ(Ask({Rows("INVENT"), kIntegrity}),
            (std::vector<std::string>{"('A', '1', 'wé')\n('B', '2', 'w2')\n", "('ok',)\n"}));

  // A file that is not a database is not touched.
  WriteFile(dir_ / "notes.txt", "not a database\n");
  const Result not_db = RunCli(dir_.Path(), {"--append", "--sqlite", "notes.txt", "stock.db"});
  EXPECT_EQ(not_db.exit_code, 1);
  EXPECT_EQ(not_db.err,
            "corvell-export: notes.txt: is not an SQLite database; it is left as it is\n");
  EXPECT_EQ(ReadFile(dir_ / "notes.txt"), "not a database\n");
}

// A parent whose primary key SQLite refuses gets no foreign key pointing at it, whichever of
// the two comes first: every statement on parent and child works with foreign keys on.
TEST_F(SqliteExportTest, NoForeignKeyToAParentWhoseKeyIsLeftOut) {
  // As below: "A\x81" and "A?" read the same in the database.
  pxfixture::WriteExportLayoutTable(dir_ / "DUP.DB",
                                    {Record("A\x81", "1", "x"), Record("A?", "1", "y")});
  // KID's record carries the key 'A?', which both of DUP's records turn into in SQLite.
  pxfixture::WriteExportLayoutTable(dir_ / "KID.DB", {Record("A?", "1", "k")});
  // Started before the test uses the engine directly to read KID's field layout.
  engine::StartEngine();
  const engine::TableInfo info =
      engine::Database(dir_.Path()).ReadTableInfo("KID.DB", "PARADOX", {});
  // The link file is built from KID's own fields, so its field descriptions match the table.
  std::vector<testing_val::Field> fields;
  for (const engine::FieldDesc& f : info.fields) {
    fields.push_back({f.name, f.physical_type, static_cast<uint8_t>(f.width)});
  }
  const std::vector<uint8_t> val =
      testing_val::LinkVal(fields, 2, {"to dup", "DUP.DB", {1, 2}, {1, 2}, true});
  WriteFile(dir_ / "KID.VAL", std::string(val.begin(), val.end()));
  for (const auto& order : {std::vector<std::string>{"DUP.DB", "KID.DB"},
                            std::vector<std::string>{"KID.DB", "DUP.DB"}}) {
    SCOPED_TRACE(order[0]);
    // Each order starts from no database, because these runs do not append.
    std::filesystem::remove(dir_ / "out.sqlite");
    const Result r = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", order[0], order[1]});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("DUP.DB: warning: primary key (CLLI;ITEM) left out"), std::string::npos)
        << r.err;
    // With foreign keys on, the script prints KID's foreign keys and any violations, both expected
    // empty. It then inserts into both tables and deletes DUP's 'A?' rows; any refusal would raise
    // and stop the script before its last print.
    const Result q = RunProgram(
        dir_.Path(), "python3",
        {"-c",
         "import sqlite3\n"
         "db = sqlite3.connect('out.sqlite', isolation_level=None)\n"
         "db.execute('PRAGMA foreign_keys = ON')\n"
         "print(db.execute('PRAGMA foreign_key_list(\"KID\")').fetchall())\n"
         "print(db.execute('PRAGMA foreign_key_check').fetchall())\n"
         "db.execute(\"INSERT INTO KID (CLLI, ITEM, Weight) VALUES ('B', '2', 'n')\")\n"
         "db.execute(\"INSERT INTO DUP (CLLI, ITEM, Weight) VALUES ('C', '3', 'n')\")\n"
         "db.execute(\"DELETE FROM DUP WHERE CLLI = 'A?'\")\n"
         "print(db.execute(\"SELECT schema FROM corvell_rules WHERE table_name = 'KID'\")"
         ".fetchall())\n"});
    // The link is kept only as a row in corvell_rules, with the reason it was not made a foreign
    // key.
    EXPECT_EQ(q.out,
              "[]\n[]\n[(\"recorded only: the parent's primary key cannot be kept in SQLite (two "
              "of its keys are equal there)\",)]\n")
        << q.err;
  }
}

// One table's primary key and another table's unique index both fail in SQLite. Each loses only
// its constraint, and every row is kept.
TEST_F(SqliteExportTest, KeysAndIndexesThatSqliteRefusesKeepEveryRow) {
  // Keys that differ in the table but not in SQLite: 0x81 has no character in CP1252 and reads
  // as '?', like the '?' of the other record.
  pxfixture::WriteExportLayoutTable(dir_ / "DUP.DB",
                                    {Record("A\x81", "1", "x"), Record("A?", "1", "y")});
  // A real table whose case-insensitive index on State is marked unique, while states repeat.
  for (const char* name : {"AREACODES.DB", "AREACODES.PX", "AREACODES.XG0", "AREACODES.YG0"}) {
    // The files are copied together so that the export reads the edited index file in the scratch
    // folder; the sample itself stays unchanged.
    std::filesystem::copy_file(kTables + "/db/" + name, dir_ / name);
  }
  std::string index = ReadFile(dir_ / "AREACODES.XG0");
  ASSERT_GT(index.size(), 0x55u);
  // Sets one bit in the copied index file; the warning expected below names the unique index this
  // gives.
  index[0x55] = static_cast<char>(index[0x55] | 0x20);
  WriteFile(dir_ / "AREACODES.XG0", index);

  const Result r = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "DUP.DB", "AREACODES.DB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One warning per table and nothing more: DUP's primary key gives way to a plain index, and
  // AREACODES loses only its State index.
  EXPECT_EQ(r.err,
            "corvell-export: DUP.DB: warning: primary key (CLLI;ITEM) left out: UNIQUE "
            "constraint failed: DUP.CLLI, DUP.ITEM (record 2); a plain index DUP_primary "
            "takes its place\n"
            "corvell-export: AREACODES.DB: warning: index AREACODES_ste (State) left out: "
            "UNIQUE constraint failed: AREACODES.State\n");
  // Both DUP rows are kept, each now reading 'A?'. The index list shows the plain index,
  // AREACODES' key and corvell_source's key, with nothing on State; the count checks that
  // AREACODES' rows are in.
  EXPECT_EQ(Ask({"SELECT CLLI, ITEM, Weight FROM DUP ORDER BY Weight",
                 "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name",
                 "SELECT count(*) FROM AREACODES"}),
            (std::vector<std::string>{"('A?', '1', 'x')\n('A?', '1', 'y')\n",
                                      "('DUP_primary',)\n('sqlite_autoindex_AREACODES_1',)\n"
                                      "('sqlite_autoindex_corvell_source_1',)\n",
                                      "(370,)\n"}));
}

// Traces the run's file calls and checks the order that makes a replacement last: the new file
// reaches disk before it takes the name, and the rename reaches disk through the folder's sync.
TEST_F(SqliteExportTest, TheFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
  const Result r = RunProgram(
      dir_.Path(), "strace",
      {"-f", "-o", "trace.txt", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
       kBinary, "--sqlite", "out.sqlite", "stock.db"});
  // Tracing can be forbidden where ptrace is not allowed; the test is then skipped, not failed.
  if (r.exit_code != 0 && r.err.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The temporary file is created (and kept open) by the program itself; the sync of its
  // descriptor is the file's, any other sync the folder's or SQLite's own.
  std::vector<std::string> steps;
  const std::string trace = ReadFile(dir_ / "trace.txt");
  std::string file_sync = "?";
  std::string folder_sync = "?";
  size_t start = 0;
  for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = trace.substr(start, end - start);
    const auto has = [&line](const std::string& text) {
      return line.find(text) != std::string::npos;
    };
    // The text after the last "= " is the call's result, which for an openat is the descriptor
    // number.
    const std::string result = line.substr(line.rfind("= ") + 2);
    if (has("openat(") && has("\".out.sqlite.tmp") && has("O_CREAT|O_EXCL")) {
      steps.push_back("create the file");
      // If the file was opened as descriptor 3, "sync(3)" matches both fsync(3) and fdatasync(3).
      file_sync = "sync(" + result + ")";
    } else if (has("openat(") && has("\".\"") && has("O_DIRECTORY") && !steps.empty() &&
               steps.back() == "rename") {
      // A folder open only counts after the rename, so an earlier directory open is not taken for
      // it.
      steps.push_back("open the folder");
      folder_sync = "sync(" + result + ")";
      file_sync = "?";  // the file's descriptor is closed by now; its number may come again
    } else if (has(file_sync)) {
      steps.push_back("sync the file");
    } else if (has(folder_sync)) {
      steps.push_back("sync the folder");
    } else if (has("rename") && has("\"out.sqlite\")")) {
      steps.push_back("rename");
    }
  }
  // Syncs on other descriptors add no step, so the list holds just these five steps, in this
  // order.
  EXPECT_EQ(steps, (std::vector<std::string>{"create the file", "sync the file", "rename",
                                             "open the folder", "sync the folder"}))
      << trace;
}

// A database made by Python with a table of the user's own: --append refuses to replace it.
TEST_F(SqliteExportTest, AppendReplacesOnlyTablesItWrote) {
  // Python makes a table Stock that the program never wrote, so it has no corvell_source row.
  const Result made =
      RunProgram(dir_.Path(), "python3",
                 {"-c",
                  "import sqlite3; db = sqlite3.connect('out.sqlite'); "
                  "db.execute('CREATE TABLE Stock (note TEXT)'); "
                  "db.execute(\"INSERT INTO Stock VALUES ('mine')\"); db.commit()"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // stock.db would become the table stock, which matches Stock because SQLite names ignore case.
  const Result r =
      RunCli(dir_.Path(), {"--append", "--sqlite", "out.sqlite", "stock.db", "a/INVENT.DB"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "corvell-export: stock.db: the database has its own table \"Stock\", not written by "
            "corvell-export; it is left as it is\n");
  // INVENT is still written after the refusal, and Stock keeps Python's row.
  EXPECT_EQ(Ask({"SELECT * FROM Stock", kSources}),
            (std::vector<std::string>{"('mine',)\n", "('INVENT', 'a/INVENT.DB', 2)\n"}));
}

// Same-named tables of two folders: refused without the option, both kept with it.
TEST_F(SqliteExportTest, NamesFromFoldersKeepSameNamedTablesApart) {
  for (const char* folder : {"areas", "db"}) {
    mkdir((dir_ / folder).c_str(), 0777);
    for (const char* name : {"AREACODE.DB", "AREACODE.PX"}) {
      std::filesystem::copy_file(kTables + "/db/" + name,
                                 dir_ / (std::string(folder) + "/" + name));
    }
  }
  const Result refused =
      RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "areas/AREACODE.DB", "db/AREACODE.DB"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "corvell-export: db/AREACODE.DB: table \"AREACODE\" is already written from "
            "areas/AREACODE.DB in this run\n");
  // The refused run still wrote the first AREACODE, so the file is removed to start the next run
  // fresh.
  unlink((dir_ / "out.sqlite").c_str());
  // --names-from-folders puts each table's folder before its name, giving areas_AREACODE and
  // db_AREACODE.
  const Result r = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "--names-from-folders",
                                        "areas/AREACODE.DB", "db/AREACODE.DB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // --table-name names the single table Codes, and --append keeps the two tables written before.
  const Result one = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "--append", "--table-name",
                                          "Codes", "db/AREACODE.DB"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  // All three tables hold the same count of rows, and that count is above zero.
  EXPECT_EQ(Ask({"SELECT name, path FROM corvell_source ORDER BY name",
                 "SELECT (SELECT count(*) FROM areas_AREACODE) = (SELECT count(*) FROM Codes) "
                 "AND (SELECT count(*) FROM db_AREACODE) = (SELECT count(*) FROM Codes) "
                 "AND (SELECT count(*) FROM Codes) > 0"}),
            (std::vector<std::string>{"('areas_AREACODE', 'areas/AREACODE.DB')\n"
                                      "('Codes', 'db/AREACODE.DB')\n"
                                      "('db_AREACODE', 'db/AREACODE.DB')\n",
                                      "(1,)\n"}));
  // Neither a.db nor b.db exists, so exit 2 comes from the options themselves and not from a
  // missing table, which ends with 1 in the tests above.
  for (const auto& args : {std::vector<std::string>{"--table-name", "X", "a.db", "b.db"},
                           std::vector<std::string>{"--names-from-folders", "a.db"},
                           std::vector<std::string>{"--sqlite", "o", "--table-name", "X",
                                                    "--names-from-folders", "a.db"}}) {
    EXPECT_EQ(RunCli(dir_.Path(), args).exit_code, 2);
  }
}

// C.DB has an index named A; a table C_A wants the name C_A too, in either order and across
// runs: every table and every index is written, and no name is shared.
TEST_F(SqliteExportTest, IndexNamesNeverTakeATablesName) {
  // C's table, its primary index and two pairs of index files; its index named A asks for the name
  // C_A.
  for (const char* name : {"C.DB", "C.PX", "C.X02", "C.Y02", "C.X03", "C.Y03"}) {
    std::filesystem::copy_file(kTables + "/joins/" + name, dir_ / name);
  }
  // A is copied under the name C_A, so its table claims C_A as well.
  std::filesystem::copy_file(kTables + "/joins/A.db", dir_ / "C_A.db");
  std::filesystem::copy_file(kTables + "/joins/A.PX", dir_ / "C_A.PX");
  const std::string objects =
      "SELECT type, name, tbl_name FROM sqlite_schema WHERE name GLOB "
      "'C*' ORDER BY type, name";
  const std::vector<std::string> orders[] = {{"C.DB", "C_A.db"}, {"C_A.db", "C.DB"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.front());
    // Each order starts with no database, because the run does not append.
    unlink((dir_ / "out.sqlite").c_str());
    std::vector<std::string> args = {"--sqlite", "out.sqlite"};
    args.insert(args.end(), order.begin(), order.end());
    const Result r = RunCli(dir_.Path(), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // In both orders the index gives way and becomes C_A_2, while the table keeps C_A.
    EXPECT_EQ(Ask({objects}),
              (std::vector<std::string>{"('index', 'C_A_2', 'C')\n('index', 'C_B', 'C')\n"
                                        "('table', 'C', 'C')\n('table', 'C_A', 'C_A')\n"}));
  }
  // Across runs: the earlier index moves out of the way of the table added later.
  unlink((dir_ / "out.sqlite").c_str());
  ASSERT_EQ(RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "C.DB"}).exit_code, 0);
  const Result later = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "--append", "C_A.db"});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(Ask({objects, kIntegrity}),
            (std::vector<std::string>{"('index', 'C_A_2', 'C')\n('index', 'C_B', 'C')\n"
                                      "('table', 'C', 'C')\n('table', 'C_A', 'C_A')\n",
                                      "('ok',)\n"}));
}

// Pictures open as image files; blank arrays are their zero bytes, in both exports.
TEST_F(SqliteExportTest, PicturesAndBlankArraysAreTheirBytes) {
  // The graphic table together with its blob file and primary index.
  for (const char* name : {"graphic.db", "graphic.mb", "graphic.px"}) {
    std::filesystem::copy_file(kTables + "/fields/" + name, dir_ / name);
  }
  const Result r = RunCli(dir_.Path(), {"--sqlite", "out.sqlite", "graphic.db", "stock.db"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without --sqlite the same tables go to graphic.csv and stock.csv, which the script reads as
  // the second export.
  ASSERT_EQ(RunCli(dir_.Path(), {"--all-fields", "graphic.db", "stock.db"}).exit_code, 0);
  // The script checks that every picture starts with "BM" followed by its own length, and that the
  // CSV's hex equals the SQLite blobs. It also checks that stock's blank array is 16 zero doubles
  // in SQLite and 128 zero bytes in the CSV's hex, then prints the picture count.
  const Result check = RunProgram(
      dir_.Path(), "python3",
      {"-c",
       "import csv, sqlite3, struct, sys\n"
       "csv.field_size_limit(sys.maxsize)\n"
       "db = sqlite3.connect('out.sqlite')\n"
       "pictures = [row[0] for row in db.execute('SELECT * FROM graphic ORDER BY rowid')]\n"
       "rows = list(csv.reader(open('graphic.csv', encoding='utf-8', newline='')))[1:]\n"
       "texts = [bytes.fromhex(row[1]) for row in rows]\n"
       "for blob in [row[1] for row in db.execute('SELECT * FROM graphic ORDER BY rowid')]:\n"
       "    assert blob[:2] == b'BM' and struct.unpack('<I', blob[2:6])[0] == len(blob), blob[:8]\n"
       "assert texts == [row[1] for row in db.execute('SELECT * FROM graphic ORDER BY rowid')]\n"
       "arrays = db.execute('SELECT \"Total Inv\" FROM stock').fetchone()[0]\n"
       "assert struct.unpack('<16d', arrays) == (0.0,) * 16\n"
       "row = list(csv.DictReader(open('stock.csv', encoding='utf-8', newline='')))[0]\n"
       "assert row['VIS Inv'] == '00' * 128, row\n"
       "print(len(pictures))\n"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  // Three pictures; any failed assert would have raised and made the exit code nonzero.
  EXPECT_EQ(check.out, "3\n");
}

// Each combination is refused as a usage error, with code 2 and a message naming the conflict.
TEST(SqliteExportUsage, OptionsThatDoNotGoTogether) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* err_has;
  };
  const Case cases[] = {
      {{"--append", "x.db"}, "--append goes with --sqlite"},
      {{"--sqlite", "o.sqlite", "--all-fields", "x.db"}, "--sqlite excludes"},
      {{"--sqlite", "o.sqlite", "--info", "x.db"}, "--sqlite excludes"},
      {{"--sqlite", "o.sqlite", "-o", "out", "x.db"}, "--sqlite excludes"},
      {{"--sqlite"}, "needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Result r = RunCli(dir.Path(), c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  // No refused run leaves a file in the scratch folder.
  EXPECT_TRUE(DirNames(dir.Path()).empty());
}

}  // namespace
}  // namespace corvell
