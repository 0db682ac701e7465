// corvell-export end to end: the built binary run on pxlib-written tables, without a terminal
// (a new session, standard input from /dev/null) or on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "tests/cli/cli_test_util.h"
#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

using cli_test::Result;
using cli_test::RunCli;
using cli_test::RunOnTerminal;
using pxfixture::ExportRecord;
using pxfixture::ExportTableOptions;
using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

ExportRecord Record(std::string clli, std::string item, std::string weight) {
  ExportRecord r;
  r.clli = std::move(clli);
  r.item = std::move(item);
  r.weight = std::move(weight);
  return r;
}

std::string Zeros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
  return text;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two tables of the export layout, written out of key order.
    std::vector<ExportRecord> records = {Record("B", "2", "w2"), Record("A", "1", "w1")};
    records[0].total_inv = pxfixture::ArrayFromDoubles(std::array<double, 16>{1.5, -0.25});
    pxfixture::WriteExportLayoutTable(dir_ / "INVENT.DB", records);
    pxfixture::WriteExportLayoutTable(dir_ / "stock.db", {Record("S", "9", "")});
  }

  std::string InventLines() const {
    return "A,1,w1," + Zeros(48) + "\r\nB,2,w2,1.5,-0.25," + Zeros(46) + "\r\n";
  }

  ScratchDir dir_;
};

TEST_F(CliTest, UsageHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out_has;
    const char* err_has;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: corvell-export [options] TABLE...", ""},
      {{"--version"}, 0, "corvell-export 0.", ""},
      {{}, 2, "", "corvell-export: no table given"},
      {{"--bogus", "INVENT.DB"}, 2, "", "unknown option '--bogus'"},
      {{"--password=hunter2", "INVENT.DB"}, 2, "", "unknown option '--password'"},
      {{"--output-dir"}, 2, "", "needs a value"},
      {{"--index", "CLLI", "INVENT.DB"}, 2, "", "go with --all-fields"},
      {{"--info", "--all-fields", "INVENT.DB"}, 2, "", "exclude each other"},
      {{"--password-file", "missing.txt", "INVENT.DB"}, 2, "", "missing.txt: cannot read"},
      {{"--all-fields", "--binary", "raw", "INVENT.DB"},
       2,
       "",
       "--binary takes hex, base64 or omit"},
      {{"--locale-texts", "INVENT.DB"}, 2, "", "go with --all-fields"},
      {{"--binary", "hex", "INVENT.DB"}, 2, "", "go with --all-fields"},
      {{"--encoding", "NO-SUCH-SET", "INVENT.DB"}, 2, "", "unknown character set 'NO-SUCH-SET'"},
      {{"--info", "--encoding", "UTF-8", "INVENT.DB"}, 2, "", "--encoding is for exports"},
  };
  const std::vector<std::string> before = DirNames(dir_.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const Result r = RunCli(dir_.Path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(DirNames(dir_.Path()), before);

  // The help tells the character sets, the texts and the file names.
  const Result help = RunCli(dir_.Path(), {"--help"});
  for (const char* text : {"NAME.TXT", "NAME.csv", "ANSI code page", "UTF-8", "2024-02-29",
                           "--binary FORM", "--encoding NAME", "--locale-texts", "hexadecimal"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST_F(CliTest, ExportsEveryTableAndReportsEachFailureOnOneLine) {
  mkdir((dir_ / "out").c_str(), 0777);
  WriteFile(dir_ / "out/MISSING.TXT", "earlier");
  const Result r =
      RunCli(dir_.Path(), {"--output-dir", "out", "INVENT.DB", "MISSING.DB", "stock.db"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // One line, one sentence: the table's path leads it and is not repeated.
  EXPECT_EQ(r.err, "corvell-export: MISSING.DB: Table does not exist\n");
  EXPECT_EQ(ReadFile(dir_ / "out/INVENT.TXT"), InventLines());
  EXPECT_EQ(ReadFile(dir_ / "out/stock.TXT"), "S,9,," + Zeros(48) + "\r\n");
  EXPECT_EQ(ReadFile(dir_ / "out/MISSING.TXT"), "earlier");

  // Into the current directory, all tables fine: exit 0, nothing on either stream.
  const Result ok = RunCli(dir_.Path(), {"INVENT.DB"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out + ok.err, "");
  EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), InventLines());
}

// A table name in another letter case than the file's finds the one file that matches; the
// export file is named after the name as given, a bare name after NAME.DB. Two files that match
// equally find none.
TEST_F(CliTest, TableNameInAnotherCaseFindsTheOneMatchingFile) {
  mkdir((dir_ / "twice").c_str(), 0777);
  pxfixture::WriteExportLayoutTable(dir_ / "twice/Dup.db", {Record("D", "1", "")});
  pxfixture::WriteExportLayoutTable(dir_ / "twice/dup.DB", {Record("D", "2", "")});
  struct Case {
    std::string table;
    std::string export_file;  // "" = the table is not found
  };
  const Case cases[] = {
      {"invent.db", "invent.TXT"},
      {"INVENT.db", "INVENT.TXT"},
      {"INVENT", "INVENT.TXT"},
      {"invent", "invent.TXT"},
      {"STOCK.DB", "STOCK.TXT"},
      {"twice/DUP.DB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const Result r = RunCli(dir_.Path(), {c.table});
    if (c.export_file.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "corvell-export: " + c.table + ": Table does not exist\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected =
        c.table == "STOCK.DB" ? "S,9,," + Zeros(48) + "\r\n" : InventLines();
    EXPECT_EQ(ReadFile(dir_ / c.export_file), expected);
  }
}

TEST_F(CliTest, AllFieldsInTableOrIndexOrder) {
  ExportTableOptions options;
  options.key_fields = 0;  // unkeyed: records stay in the order written
  options.weight_kind = pxfixture::WeightKind::kNumber;
  options.omit_fields = {"Total Inv", "VS Inv", "VIS Inv"};
  std::vector<ExportRecord> records = {Record("b,1", "2", ""), Record("a", "\"q\"", "")};
  records[0].weight_number = 2.5;
  pxfixture::WriteExportLayoutTable(dir_ / "PLAIN.DB", records, options);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* file;
    std::string content;
  };
  const Case cases[] = {
      {{"--all-fields", "PLAIN.DB"},
       0,
       "PLAIN.csv",
       "CLLI,ITEM,Weight\r\n\"b,1\",2,2.5\r\na,\"\"\"q\"\"\",\r\n"},
      {{"--all-fields", "--no-header", "PLAIN.DB"},
       0,
       "PLAIN.csv",
       "\"b,1\",2,2.5\r\na,\"\"\"q\"\"\",\r\n"},
      {{"--all-fields", "--index", "CLLI;ITEM", "--no-header", "INVENT.DB"},
       0,
       "INVENT.csv",
       "A,1,w1,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunCli(dir_.Path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(ReadFile(dir_ / c.file).rfind(c.content, 0), 0u) << ReadFile(dir_ / c.file);
  }
  // Only the two records: each line of the keyed table in CLLI;ITEM order, the arrays in hex.
  const std::string invent = ReadFile(dir_ / "INVENT.csv");
  EXPECT_NE(invent.find(",w2,000000000000f83f000000000000d0bf0000"), std::string::npos) << invent;
  EXPECT_EQ(std::count(invent.begin(), invent.end(), '\n'), 2);
  EXPECT_LT(invent.find("A,1,w1,"), invent.find("B,2,w2,"));

  const Result no_index = RunCli(dir_.Path(), {"--all-fields", "--index", "CLLI", "PLAIN.DB"});
  EXPECT_EQ(no_index.exit_code, 1);
  EXPECT_EQ(no_index.err, "corvell-export: PLAIN.DB: PLAIN.DB has no index for fields 'CLLI'\n");
}

TEST_F(CliTest, InfoDescribesTheTable) {
  const Result r = RunCli(dir_.Path(), {"--info", "INVENT.DB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* line :
       {"Version:     7.x", "Block size:  ", "Records:     2", "Code page:   1252 (CP1252)",
        "Sort order:  ANSIINTL", "Encryption:  none", "Fields:      6", "    1  CLLI ", " A20\n",
        "    4  Total Inv ", " Y128\n", "Indexes:     1", "(primary)", "CLLI;ITEM", "primary"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  for (const std::string& name : DirNames(dir_.Path())) EXPECT_EQ(name.find(".TXT"), name.npos);
}

// A zero-byte index file beside the table: --info lists it as damaged with what is wrong, the
// export on the sound primary index goes on, and the database leaves the index out with a warning.
TEST_F(CliTest, ADamagedIndexFileIsNamedAndPassedBy) {
  WriteFile(dir_ / "INVENT.X05", "");
  const Result info = RunCli(dir_.Path(), {"--info", "INVENT.DB"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("damaged\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("INVENT.X05"), std::string::npos) << info.out;

  const Result run = RunCli(dir_.Path(), {"-q", "INVENT.DB"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), InventLines());

  const Result db = RunCli(dir_.Path(), {"-q", "--sqlite", "out.sqlite", "INVENT.DB"});
  EXPECT_EQ(db.exit_code, 0) << db.err;
  EXPECT_NE(db.err.find("left out: its file is damaged"), std::string::npos) << db.err;
  EXPECT_EQ(std::count(db.err.begin(), db.err.end(), '\n'), 1) << db.err;
}

TEST_F(CliTest, InfoInParadoxTermsAndTheTerminalsCharacterSet) {
  ExportTableOptions options;
  options.key_fields = 0;
  options.omit_fields = {"ITEM", "Weight", "Total Inv", "VS Inv", "VIS Inv"};
  options.extra_fields = {{"Gr\xF6\xDF"
                           "e",
                           0x06, 8},
                          {"Cost", 0x05, 8},
                          {"Day", 0x02, 4},
                          {"At", 0x14, 4},
                          {"Stamp", 0x15, 8},
                          {"S", 0x03, 2},
                          {"I", 0x04, 4},
                          {"L", 0x09, 1},
                          {"Memo", 0x0C, 22},
                          {"F", 0x0E, 10},
                          {"B", 0x0D, 10},
                          {"O", 0x0F, 10},
                          {"G", 0x10, 10},
                          {"Id", 0x16, 4},
                          {"Y", 0x18, 128}};
  pxfixture::WriteExportLayoutTable(dir_ / "KINDS.DB", {Record("x", "", "")}, options);
  const Result r = RunCli(dir_.Path(), {"--info", "KINDS.DB"}, {"LC_ALL=C.UTF-8"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const char* const types[] = {"A20", "N",   "$", "D", "T", "@", "S", "I",
                               "L",   "M12", "F", "B", "O", "G", "+", "Y128"};
  size_t at = r.out.find("Fields:      16\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  for (const char* type : types) {
    at = r.out.find(std::string(" ") + type + "\n", at);
    EXPECT_NE(at, std::string::npos) << type << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("    2  Gr\xC3\xB6\xC3\x9F"
                       "e"),
            std::string::npos)
      << r.out;

  // A terminal that cannot show the letters gets '?' for them, never raw Windows-1252 bytes.
  const Result ascii = RunCli(dir_.Path(), {"--info", "KINDS.DB"}, {"LC_ALL=C"});
  EXPECT_NE(ascii.out.find("    2  Gr??e"), std::string::npos) << ascii.out;

  // Real tables: BCD with its places; a 3.5 table, which stores only the sort order's code.
  const Result bcd =
      RunCli(dir_.Path(), {"--info", std::string(CORVELL_TEST_DATA) + "/tables/fields/bcd.db",
                           std::string(CORVELL_TEST_DATA) + "/tables/fields/date35.db"});
  ASSERT_EQ(bcd.exit_code, 0) << bcd.err;
  for (const char* line :
       {" #2\n", " #0\n", " #32\n", "Version:     3.5", "Sort order:  ascii (0x00)"}) {
    EXPECT_NE(bcd.out.find(line), std::string::npos) << line << "\n" << bcd.out;
  }
}

TEST_F(CliTest, OutputFolders) {
  // A missing folder is made, with its parents.
  const Result made = RunCli(dir_.Path(), {"-o", "new/deeper/", "INVENT.DB"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(ReadFile(dir_ / "new/deeper/INVENT.TXT"), InventLines());

  // An existing file as the folder: one line naming it, exit 2 before any table.
  const std::vector<std::string> before = DirNames(dir_.Path());
  const Result file = RunCli(dir_.Path(), {"-o", "stock.db", "INVENT.DB", "stock.db"});
  EXPECT_EQ(file.exit_code, 2);
  EXPECT_EQ(file.err, "corvell-export: stock.db: is not a folder\n");
  EXPECT_EQ(DirNames(dir_.Path()), before);

  // An export file that cannot be written is named, not the table.
  mkdir((dir_ / "out").c_str(), 0777);
  mkdir((dir_ / "out/INVENT.TXT").c_str(), 0777);
  const Result blocked = RunCli(dir_.Path(), {"-o", "out", "INVENT.DB", "stock.db"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.err.rfind("corvell-export: out/INVENT.TXT: ", 0), 0u) << blocked.err;
  EXPECT_NE(blocked.err.find("out/INVENT.TXT is a folder; nothing is written to it"),
            std::string::npos)
      << blocked.err;
  EXPECT_NE(blocked.err.find("(writing the export of INVENT.DB)\n"), std::string::npos)
      << blocked.err;
  EXPECT_EQ(ReadFile(dir_ / "out/stock.TXT"), "S,9,," + Zeros(48) + "\r\n");

  // A folder the user may not write into (as an unprivileged user).
  mkdir((dir_ / "locked").c_str(), 0755);
  const Result denied =
      RunCli(dir_.Path(), {"-o", "locked", "--all-fields", "INVENT.DB"}, {}, true);
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err.rfind("corvell-export: locked/INVENT.csv: File access denied", 0), 0u)
      << denied.err;
  // A folder that cannot be made.
  const Result cannot = RunCli(dir_.Path(), {"-o", "locked/sub", "INVENT.DB"}, {}, true);
  EXPECT_EQ(cannot.exit_code, 1);
  EXPECT_EQ(cannot.err,
            "corvell-export: locked/sub: cannot create the folder locked/sub: Permission denied\n");
}

TEST_F(CliTest, TwoTablesNeverWriteOneExportFile) {
  mkdir((dir_ / "a").c_str(), 0777);
  mkdir((dir_ / "b").c_str(), 0777);
  pxfixture::WriteExportLayoutTable(dir_ / "a/INVENT.DB", {Record("A", "1", "first")});
  pxfixture::WriteExportLayoutTable(dir_ / "b/INVENT.DB", {Record("B", "2", "second")});
  const Result r = RunCli(dir_.Path(), {"-o", "same", "a/INVENT.DB", "b/INVENT.DB", "stock.db"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "corvell-export: b/INVENT.DB: not exported: its export file same/INVENT.TXT was "
            "written by this run from a/INVENT.DB, which it would replace\n");
  EXPECT_EQ(ReadFile(dir_ / "same/INVENT.TXT"), "A,1,first," + Zeros(48) + "\r\n");
  EXPECT_EQ(ReadFile(dir_ / "same/stock.TXT"), "S,9,," + Zeros(48) + "\r\n");

  // The same file under another spelling counts too; a file of an earlier run does not.
  const Result spelled = RunCli(dir_.Path(), {"-o", "same", "--all-fields", "a/INVENT.DB"});
  EXPECT_EQ(spelled.exit_code, 0) << spelled.err;
  const Result again = RunCli(
      dir_.Path(), {"-o", "same/", "--all-fields", "b/INVENT.DB", "-o", "./same", "a/INVENT.DB"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("a/INVENT.DB: not exported"), std::string::npos) << again.err;
}

TEST_F(CliTest, MessagesNameWhatIsWrong) {
  mkdir((dir_ / "folder.db").c_str(), 0777);
  mkfifo((dir_ / "pipe.db").c_str(), 0666);
  mkfifo((dir_ / "pipe2.DB").c_str(), 0666);
  WriteFile(dir_ / "noext", "not a table");
  pxfixture::ExportTableOptions plain;
  plain.key_fields = 0;
  plain.omit_fields = {"Total Inv", "VS Inv", "VIS Inv"};
  pxfixture::WriteExportLayoutTable(dir_ / "PLAIN.DB", {Record("p", "1", "")}, plain);
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("l", "1", "")});
  chmod((dir_ / "LOCKED.DB").c_str(), 0);
  struct Case {
    std::string table;
    std::string message;  // after "corvell-export: TABLE: "
  };
  const Case cases[] = {
      {"folder.db", "is a folder, not a table"},
      {".", "is a folder, not a table"},
      {"/dev/null", "is not a regular file"},
      {"pipe.db", "is not a regular file"},  // never opened: that would wait for a writer
      {"pipe2", "stands for pipe2.DB, which is not a regular file"},
      {"noext", "Table does not exist (a table name without an extension stands for noext.DB)"},
      {"PLAIN.DB",
       "PLAIN.DB has no index for fields 'CLLI;ITEM' (not a table of the inventory layout; "
       "--all-fields exports any table)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const Result r = RunCli(dir_.Path(), {c.table});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "corvell-export: " + c.table + ": " + c.message + "\n");
  }
  // Each detail once.
  const Result denied = RunCli(dir_.Path(), {"LOCKED.DB"}, {}, true);
  EXPECT_EQ(denied.exit_code, 1);
  const std::string& err = denied.err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  EXPECT_EQ(err.find("Permission denied"), err.rfind("Permission denied")) << err;
}

TEST_F(CliTest, DefaultExportInAChosenCharacterSet) {
  std::vector<ExportRecord> records = {Record("Z\xFCrich", "1",
                                              "\x80"
                                              "5")};  // CP1252
  pxfixture::WriteExportLayoutTable(dir_ / "CITY.DB", records);
  const std::string numbers = "," + Zeros(48) + "\r\n";
  // As the window writes it: the ANSI code page.
  ASSERT_EQ(RunCli(dir_.Path(), {"CITY.DB"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir_ / "CITY.TXT"),
            "Z\xFCrich,1,\x80"
            "5" +
                numbers);
  const struct {
    const char* encoding;
    std::string bytes;
  } cases[] = {
      {"UTF-8",
       "Z\xC3\xBCrich,1,\xE2\x82\xAC"
       "5" +
           numbers},
      {"ISO-8859-15",
       "Z\xFCrich,1,\xA4"
       "5" +
           numbers},
      {"UTF-16LE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const Result r = RunCli(dir_.Path(), {"--encoding", c.encoding, "-o", c.encoding, "CITY.DB"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string file = ReadFile(dir_ / (std::string(c.encoding) + "/CITY.TXT"));
    if (!c.bytes.empty()) {
      EXPECT_EQ(file, c.bytes);
    } else {
      EXPECT_EQ(file.substr(0, 8), std::string("Z\0\xFC\0r\0i\0", 8));
      EXPECT_EQ(file.substr(file.size() - 4), std::string("\r\0\n\0", 4));
    }
  }
  const Result ascii = RunCli(dir_.Path(), {"--encoding", "ASCII", "CITY.DB"});
  EXPECT_EQ(ascii.exit_code, 1);
  EXPECT_EQ(ascii.err,
            "corvell-export: CITY.DB: The character '\xC3\xBC' of record 1, field 'CLLI', cannot "
            "be written in ASCII (UTF-8 holds every character)\n");
}

TEST_F(CliTest, PasswordsFromAFileOrNone) {
  ExportTableOptions options;
  options.password = "Secret7";
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("L", "1", "x")}, options);
  WriteFile(dir_ / "right.txt", "wrong-one\r\nSecret7\n");
  WriteFile(dir_ / "wrong.txt", "nope\n\nalso-nope\n");
  // A wrong password and a missing one read differently.
  const std::string wrong =
      "corvell-export: LOCKED.DB: wrong password: no password given opens "
      "the table\n";
  const std::string missing =
      "corvell-export: LOCKED.DB: password required: the table is "
      "password-protected (give its password in a --password-file, or "
      "run on a terminal to be asked)\n";

  const Result right = RunCli(dir_.Path(), {"--password-file", "right.txt", "LOCKED.DB"});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(ReadFile(dir_ / "LOCKED.TXT"), "L,1,x," + Zeros(48) + "\r\n");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--password-file", "wrong.txt", "LOCKED.DB", "INVENT.DB"},
        std::vector<std::string>{"LOCKED.DB", "INVENT.DB"}}) {
    SCOPED_TRACE(args.front());
    unlink((dir_ / "LOCKED.TXT").c_str());
    const Result r = RunCli(dir_.Path(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, args.size() == 4 ? wrong : missing);
    EXPECT_EQ(r.err.find("nope"), std::string::npos);
    EXPECT_EQ(ReadFile(dir_ / "LOCKED.TXT"), "");
    EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), InventLines());  // the next table still goes
  }
}

// A password is checked in the table's character set: one holding a character that the set
// lacks (the euro sign in CP850) is refused with a line saying so, never matched after that
// character became '?'.
TEST_F(CliTest, APasswordTheTablesCharacterSetCannotHoldIsRefused) {
  ExportTableOptions options;
  options.password = "a?b";
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("L", "1", "x")}, options);
  std::string header = ReadFile(dir_ / "LOCKED.DB");
  header[0x6A] = static_cast<char>(850 & 0xFF);  // the code page the table's text is stored in
  header[0x6B] = static_cast<char>(850 >> 8);
  WriteFile(dir_ / "LOCKED.DB", header);
  WriteFile(dir_ / "euro.txt",
            "a\xE2\x82\xAC"
            "b\n");
  WriteFile(dir_ / "right.txt", "a?b\n");

  const Result euro = RunCli(dir_.Path(), {"--password-file", "euro.txt", "LOCKED.DB"});
  EXPECT_EQ(euro.exit_code, 1);
  EXPECT_EQ(euro.err,
            "corvell-export: LOCKED.DB: wrong password: no password given opens the table; a "
            "password given holds a character that the table's character set CP850 cannot "
            "hold\n");
  EXPECT_EQ(ReadFile(dir_ / "LOCKED.TXT"), "");
  const Result right = RunCli(dir_.Path(), {"--password-file", "right.txt", "LOCKED.DB"});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(ReadFile(dir_ / "LOCKED.TXT"), "L,1,x," + Zeros(48) + "\r\n");
}

// What a terminal showed as separate drawings of the bar: the texts between carriage returns,
// each without its erase-to-end-of-line.
std::vector<std::string> Drawings(const std::string& shown) {
  std::vector<std::string> drawings;
  size_t start = 0;
  while (start < shown.size()) {
    size_t end = shown.find('\r', start);
    if (end == std::string::npos) end = shown.size();
    std::string drawn = shown.substr(start, end - start);
    const size_t erase = drawn.find("\x1b[K");
    if (erase != std::string::npos) drawn.erase(erase);
    if (!drawn.empty()) drawings.push_back(drawn);
    start = end + 1;
  }
  return drawings;
}

TEST_F(CliTest, ProgressBarFollowsTheTerminalsWidth) {
  // Long enough to be drawn several times; the terminal narrows from 100 to 30 columns once
  // the bar is first shown.
  pxfixture::WriteBigExportLayoutTable(dir_ / "BIG.DB", 400'000, [](size_t i) {
    return pxfixture::MakeSampleRecord(i, 400'000, 1);
  });
  const Result r = RunOnTerminal(dir_.Path(), {"BIG.DB"}, {}, {100, 30, "rec/s"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\r\x1b[K");
  const std::vector<std::string> drawings = Drawings(r.out);
  ASSERT_GE(drawings.size(), 2u) << r.out;
  EXPECT_GT(drawings.front().size(), 60u) << drawings.front();
  size_t narrow = 0;
  for (const std::string& drawn : drawings) {
    EXPECT_LE(drawn.size(), 99u) << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos);
    if (drawn.size() <= 29) ++narrow;
  }
  EXPECT_GE(narrow, 1u) << r.out;
}

TEST_F(CliTest, TerminalPromptWithoutEchoAndProgressBar) {
  ExportTableOptions options;
  options.password = "Secret7";
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("L", "1", "x")}, options);
  const Result r = RunOnTerminal(dir_.Path(), {"LOCKED.DB"},
                                 {{"Password for LOCKED.DB: ", "typo"},
                                  {"Wrong password. Password for LOCKED.DB: ", "Secret7"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("typo"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Secret7"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "LOCKED.TXT"), "L,1,x," + Zeros(48) + "\r\n");
  // The bar is drawn on the terminal and removed at the end.
  EXPECT_NE(r.out.find("0/1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rec/s"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\r\x1b[K");

  // The bar fits a narrow terminal: every drawing on one line short of the last column.
  const Result narrow = RunOnTerminal(dir_.Path(), {"-o", "narrow", "INVENT.DB"}, {}, {40});
  EXPECT_EQ(narrow.exit_code, 0) << narrow.out;
  EXPECT_EQ(narrow.out.substr(narrow.out.size() - 4), "\r\x1b[K");
  for (const std::string& drawn : Drawings(narrow.out)) EXPECT_LE(drawn.size(), 39u) << drawn;

  const Result quiet = RunOnTerminal(dir_.Path(), {"--quiet", "INVENT.DB"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), InventLines());
}

}  // namespace
}  // namespace corvell
