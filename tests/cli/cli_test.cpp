// corvell-export end to end: the built binary run on pxlib-written tables, without a terminal
// (a new session, standard input from /dev/null) or on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

using pxfixture::ExportRecord;
using pxfixture::ExportTableOptions;
using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

const std::string kBinary = std::string(CORVELL_BIN_DIR) + "/corvell-export";

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kBinary.c_str()));
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the binary in `cwd` in a session of its own (no controlling terminal), with standard
// input from /dev/null and standard output and error captured.
Result RunCli(const std::string& cwd, std::vector<std::string> args) {
  const std::string out_path = cwd + "/.stdout";
  const std::string err_path = cwd + "/.stderr";
  std::vector<char*> argv = Argv(args);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(120);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(kBinary.c_str(), argv.data());
    _exit(122);
  }
  Result result;
  result.exit_code = ExitCode(pid);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

// Runs the binary on a pseudo-terminal (its controlling terminal and all three standard
// streams). Each time the output so far contains the next prompt of `answers`, the answer is
// typed. Returns everything the terminal showed.
Result RunOnTerminal(const std::string& cwd, std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> answers = {}) {
  std::vector<char*> argv = Argv(args);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    execv(kBinary.c_str(), argv.data());
    _exit(122);
  }
  Result result;
  size_t next_answer = 0;
  size_t searched_from = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;  // a hang ends the test with what it has
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof(buffer));
    if (got <= 0) break;  // EIO: the child closed the terminal
    result.out.append(buffer, static_cast<size_t>(got));
    if (next_answer < answers.size()) {
      const size_t at = result.out.find(answers[next_answer].first, searched_from);
      if (at != std::string::npos) {
        searched_from = at + answers[next_answer].first.size();
        const std::string line = answers[next_answer].second + "\n";
        if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        ++next_answer;
      }
    }
  }
  close(master);
  result.exit_code = ExitCode(pid);
  return result;
}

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
}

TEST_F(CliTest, ExportsEveryTableAndReportsEachFailureOnOneLine) {
  mkdir((dir_ / "out").c_str(), 0777);
  WriteFile(dir_ / "out/MISSING.TXT", "earlier");
  const Result r =
      RunCli(dir_.Path(), {"--output-dir", "out", "INVENT.DB", "MISSING.DB", "stock.db"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // One line, the engine's lines joined by "; ".
  const std::string prefix = "corvell-export: MISSING.DB: " +
                             std::string(engine::EngineErrorText(engine::kErrNoSuchTable));
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_NE(r.err.find("; "), std::string::npos) << r.err;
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
// export file is named after the name as given. Two files that match equally find none.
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
      {"STOCK.DB", "STOCK.TXT"},
      {"twice/DUP.DB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const Result r = RunCli(dir_.Path(), {c.table});
    if (c.export_file.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err.rfind("corvell-export: " + c.table + ": " +
                                std::string(engine::EngineErrorText(engine::kErrNoSuchTable)),
                            0),
                0u)
          << r.err;
      EXPECT_NE(r.err.find(c.table), r.err.rfind(c.table)) << "the path is named: " << r.err;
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
       "PLAIN.TXT",
       "CLLI,ITEM,Weight\r\n\"b,1\",2,2.5\r\na,\"\"\"q\"\"\",\r\n"},
      {{"--all-fields", "--no-header", "PLAIN.DB"},
       0,
       "PLAIN.TXT",
       "\"b,1\",2,2.5\r\na,\"\"\"q\"\"\",\r\n"},
      {{"--all-fields", "--index", "CLLI;ITEM", "--no-header", "INVENT.DB"},
       0,
       "INVENT.TXT",
       "A,1,w1,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunCli(dir_.Path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(ReadFile(dir_ / c.file).rfind(c.content, 0), 0u) << ReadFile(dir_ / c.file);
  }
  // Only the two records: each line of the keyed table in CLLI;ITEM order.
  const std::string invent = ReadFile(dir_ / "INVENT.TXT");
  EXPECT_EQ(std::count(invent.begin(), invent.end(), '\n'), 2);
  EXPECT_LT(invent.find("A,1,w1,"), invent.find("B,2,w2,"));

  const Result no_index = RunCli(dir_.Path(), {"--all-fields", "--index", "CLLI", "PLAIN.DB"});
  EXPECT_EQ(no_index.exit_code, 1);
  EXPECT_EQ(no_index.err, "corvell-export: PLAIN.DB: 'Table1' has no index for fields 'CLLI'\n");
}

TEST_F(CliTest, InfoDescribesTheTable) {
  const Result r = RunCli(dir_.Path(), {"--info", "INVENT.DB"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* line :
       {"Version:     7.x", "Block size:  ", "Records:     2",
        "Code page:   ", "Sort order:  ", "Encryption:  none", "Fields:      6", "CLLI", "ftString",
        "Total Inv", "ftBytes", "128", "Indexes:     1", "(primary)", "CLLI;ITEM", "primary"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  for (const std::string& name : DirNames(dir_.Path())) EXPECT_EQ(name.find(".TXT"), name.npos);
}

TEST_F(CliTest, PasswordsFromAFileOrNone) {
  ExportTableOptions options;
  options.password = "Secret7";
  pxfixture::WriteExportLayoutTable(dir_ / "LOCKED.DB", {Record("L", "1", "x")}, options);
  WriteFile(dir_ / "right.txt", "wrong-one\r\nSecret7\n");
  WriteFile(dir_ / "wrong.txt", "nope\n\nalso-nope\n");
  const std::string cancelled =
      "corvell-export: LOCKED.DB: " +
      std::string(engine::EngineErrorText(engine::kErrInsufficientRights));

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
    EXPECT_EQ(r.err.rfind(cancelled, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("nope"), std::string::npos);
    EXPECT_EQ(ReadFile(dir_ / "LOCKED.TXT"), "");
    EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), InventLines());  // the next table still goes
  }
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

  const Result quiet = RunOnTerminal(dir_.Path(), {"--quiet", "INVENT.DB"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), InventLines());
}

}  // namespace
}  // namespace corvell
