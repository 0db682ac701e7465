// The export file's promise under faults, on the real corvell-export: "an export file is replaced
// only when the table was written completely; a failed or interrupted run leaves the earlier
// file as it was".
//
// One table of faults, each run on a fresh copy of an earlier export file:
//   - every system call of the export file's life (opening, writing, flushing and closing the
//     temporary file, the rename, the folder's flush, and where the folder refuses the
//     temporary file, the copy from the temporary folder) failing in turn with ENOSPC, EDQUOT,
//     EIO and EACCES, through an LD_PRELOAD shim (fault_shim.c);
//   - SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGKILL arriving at many points of the run, from
//     before the temporary file exists over record counts spread across the table to the rename;
//   - a table that fails half way (a signalling NaN, a damaged data block).
// After each: the export file is byte for byte the earlier file or the complete new export (or,
// only when the final copy failed, a complete copy is kept and named); the message is the right
// one; no temporary file is left except after SIGKILL, and then the next run removes it, and
// with it a complete copy that the killed run kept.
// The whole table runs as root and again as an unprivileged user, with the program, the shim
// and the tables copied to a folder that user can reach.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

constexpr size_t kRecords = 8000;
constexpr size_t kBadRecord = 4400;  // where the failing tables fail
const std::string kEarlierExport = "the earlier export\r\n";

// Where the temporary file goes: beside the export file, or in the temporary folder because
// the export folder refuses new files.
enum class Mode { kBeside, kTempFolder };
enum class Table { kGood, kSignallingNan, kDamagedBlock };
// What the export file holds afterwards. kKept: the final copy failed; the complete export is
// kept in the temporary folder and the message names it.
enum class Outcome { kEarlier, kNew, kKept };

struct Case {
  std::string name;
  Mode mode;
  Table table;
  std::string faults;  // the shim's faults
  int signal;          // the signal that ends the run; 0 none
  Outcome outcome;
  std::string message;  // the start of the message; "" for a run that succeeds or is killed
};

// Paths as the shim sees them: the run writes into <base>/run/out with <base>/run/tmp as $TMPDIR.
const std::string kTemp = "*/out/.INVENT.TXT.tmp*";
const std::string kTempElsewhere = "*/tmp/.INVENT.TXT.tmp*";
const std::string kExport = "*/out/INVENT.TXT";
const std::string kFolder = "*/out/";

std::string Fault(const std::string& call, const std::string& pattern, size_t nth,
                  const std::string& action) {
  return call + ":" + pattern + ":" + std::to_string(nth) + ":" + action;
}

// `writes`: how many writes the temporary file of a complete run takes.
std::vector<Case> Cases(size_t writes) {
  struct Error {
    const char* name;
    const char* message;
  };
  const Error errors[] = {{"ENOSPC", "Disk full"},
                          {"EDQUOT", "Disk full"},
                          {"EIO", "I/O error 1117 (Input/output error)"},
                          {"EACCES", "File access denied"}};
  const size_t half = writes / 2;
  std::vector<Case> cases;
  const auto add = [&](Mode mode, const std::string& what, const std::string& faults,
                       Outcome outcome, const std::string& message, int signal = 0) {
    cases.push_back(Case{what, mode, Table::kGood, faults, signal, outcome, message});
  };
  for (const Error& e : errors) {
    const std::string m = e.message;
    const std::string n = std::string(" ") + e.name;
    const Mode b = Mode::kBeside;
    // A folder that refuses the temporary file sends it to the temporary folder.
    add(b, "open temp" + n, Fault("open", kTemp, 1, e.name),
        m == "File access denied" ? Outcome::kNew : Outcome::kEarlier,
        m == "File access denied" ? "" : m);
    add(b, "open export file" + n, Fault("open", kExport, 1, e.name), Outcome::kEarlier, m);
    add(b, "first write" + n, Fault("write", kTemp, 1, e.name), Outcome::kEarlier, m);
    add(b, "write half way" + n, Fault("write", kTemp, half, e.name), Outcome::kEarlier, m);
    add(b, "last write" + n, Fault("write", kTemp, writes, e.name), Outcome::kEarlier, m);
    add(b, "fsync" + n, Fault("fsync", kTemp, 1, e.name), Outcome::kEarlier, m);
    add(b, "close" + n, Fault("close", kTemp, 1, e.name), Outcome::kEarlier, m);
    add(b, "rename" + n, Fault("rename", kTemp, 1, e.name), Outcome::kEarlier, m);
    add(b, "folder fsync" + n, Fault("fsync", kFolder, 1, e.name), Outcome::kNew,
        m + ": the export file ");

    const Mode t = Mode::kTempFolder;
    add(t, "open temp" + n, Fault("open", kTempElsewhere, 1, e.name), Outcome::kEarlier,
        "File access denied");  // the export folder's refusal
    add(t, "first write" + n, Fault("write", kTempElsewhere, 1, e.name), Outcome::kEarlier, m);
    add(t, "write half way" + n, Fault("write", kTempElsewhere, half, e.name), Outcome::kEarlier,
        m);
    add(t, "fsync" + n, Fault("fsync", kTempElsewhere, 1, e.name), Outcome::kEarlier, m);
    add(t, "open export file for the copy" + n, Fault("open", kExport, 2, e.name),
        Outcome::kEarlier, m);
    // The new size is reserved before the first byte of the earlier file is overwritten.
    add(t, "reserve the new size" + n, Fault("fallocate", kExport, 1, e.name), Outcome::kEarlier,
        m);
    add(t, "rename to the kept name" + n, Fault("rename", kTempElsewhere, 1, e.name),
        Outcome::kEarlier, m);
    add(t, "first read of the copy" + n, Fault("read", kTempElsewhere, 1, e.name),
        Outcome::kEarlier, m);
    add(t, "first write of the copy" + n, Fault("write", kExport, 1, e.name), Outcome::kEarlier, m);
    add(t, "read half way through the copy" + n, Fault("read", kTempElsewhere, half, e.name),
        Outcome::kKept, m + ": the export file ");
    add(t, "write half way through the copy" + n, Fault("write", kExport, half, e.name),
        Outcome::kKept, m + ": the export file ");
    add(t, "truncate after the copy" + n, Fault("ftruncate", kExport, 1, e.name), Outcome::kKept,
        m + ": the export file ");
    add(t, "fsync after the copy" + n, Fault("fsync", kExport, 1, e.name), Outcome::kKept,
        m + ": the export file ");
    add(t, "close after the copy" + n, Fault("close", kExport, 2, e.name), Outcome::kKept,
        m + ": the export file ");
  }

  // A file size limit is a full disk; an interrupted call is made again.
  add(Mode::kBeside, "write half way EFBIG", Fault("write", kTemp, half, "EFBIG"),
      Outcome::kEarlier, "Disk full (the file size limit is reached)");
  for (const auto& [what, call, pattern, nth] :
       std::vector<std::tuple<std::string, std::string, std::string, size_t>>{
           {"open temp", "open", kTemp, 1},
           {"open export file", "open", kExport, 1},
           {"fsync", "fsync", kTemp, 1},
           {"rename", "rename", kTemp, 1},
           {"folder fsync", "fsync", kFolder, 1}}) {
    add(Mode::kBeside, what + " EINTR", Fault(call, pattern, nth, "EINTR"), Outcome::kNew, "");
  }
  for (const auto& [what, call, pattern, nth] :
       std::vector<std::tuple<std::string, std::string, std::string, size_t>>{
           {"open temp", "open", kTempElsewhere, 1},
           {"open export file for the copy", "open", kExport, 2},
           {"reserve the new size", "fallocate", kExport, 1},
           {"rename to the kept name", "rename", kTempElsewhere, 1},
           {"fsync after the copy", "fsync", kExport, 1}}) {
    add(Mode::kTempFolder, what + " EINTR", Fault(call, pattern, nth, "EINTR"), Outcome::kNew, "");
  }

  struct Signal {
    const char* name;
    int number;
  };
  const Signal signals[] = {{"SIGTERM", SIGTERM},
                            {"SIGINT", SIGINT},
                            {"SIGHUP", SIGHUP},
                            {"SIGQUIT", SIGQUIT},
                            {"SIGKILL", SIGKILL}};
  for (const Signal& s : signals) {
    const bool kill = s.number == SIGKILL;
    const std::string n = std::string(" ") + s.name;
    const auto at = [&](Mode mode, const std::string& what, const std::string& call,
                        const std::string& pattern, size_t nth, Outcome outcome) {
      add(mode, what + n, Fault(call, pattern, nth, s.name), outcome, "", s.number);
    };
    const Mode b = Mode::kBeside;
    at(b, "creating the temp", "open", kTemp, 1, Outcome::kEarlier);
    for (size_t write : {size_t{1}, writes / 4, half, writes * 3 / 4, writes}) {
      at(b, "write " + std::to_string(write), "write", kTemp, write, Outcome::kEarlier);
    }
    at(b, "fsync", "fsync", kTemp, 1, Outcome::kEarlier);
    // The rename happens with the clean-up signals held back: a caught signal ends the run
    // after it, with the new file in place.
    at(b, "rename", "rename", kTemp, 1, kill ? Outcome::kEarlier : Outcome::kNew);
    at(b, "folder fsync", "fsync", kFolder, 1, Outcome::kNew);

    const Mode t = Mode::kTempFolder;
    at(t, "write", "write", kTempElsewhere, half, Outcome::kEarlier);
    at(t, "fsync", "fsync", kTempElsewhere, 1, Outcome::kEarlier);
    // The copy, too, runs with the clean-up signals held back; SIGKILL leaves the export file
    // incomplete and the complete copy kept.
    at(t, "copy", "write", kExport, half, kill ? Outcome::kKept : Outcome::kNew);
  }

  for (Mode mode : {Mode::kBeside, Mode::kTempFolder}) {
    const std::string where = mode == Mode::kBeside ? "" : " (temporary folder)";
    cases.push_back(Case{"signalling NaN" + where, mode, Table::kSignallingNan, "", 0,
                         Outcome::kEarlier, "Invalid floating point operation"});
    cases.push_back(Case{"damaged data block" + where, mode, Table::kDamagedBlock, "", 0,
                         Outcome::kEarlier, "Corrupt data block; "});
  }
  return cases;
}

bool IsTempName(const std::string& name) { return name.rfind(".INVENT.TXT.tmp", 0) == 0; }
bool IsKeptName(const std::string& name) { return name.rfind("INVENT.TXT.complete-", 0) == 0; }

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string err;
};

// The fixture of one user's pass: the program, the shim and the tables in <base>, the run's
// folders in <base>/run.
class FaultBench {
 public:
  FaultBench(const std::string& base, const std::string& run) : base_(base), run_(run) {}

  RunResult Run(const std::string& table, const std::string& faults, Mode mode) const {
    const std::string err_path = run_ + "/stderr";
    return Wait(Start({"-o", Out(), table}, faults, mode, err_path), err_path);
  }

  // Starts corvell-export -q `args` with the shim's `faults` and $TMPDIR set; its standard error
  // goes to `err_path`.
  pid_t Start(std::vector<std::string> args, const std::string& faults, Mode mode,
              const std::string& err_path) const {
    const std::string binary = base_ + "/bin/corvell-export";
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("-q")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const int in = open("/dev/null", O_RDONLY);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || err < 0) _exit(121);
      dup2(in, 0);
      dup2(err, 2);
      std::string all_faults = faults;
      if (mode == Mode::kTempFolder && geteuid() == 0) {
        // Root may write into any folder: the shim makes the export folder refuse the file.
        all_faults += (all_faults.empty() ? "" : ";") + Fault("open", kTemp, 0, "EACCES");
      }
      setenv("LD_PRELOAD", (base_ + "/bin/fault_shim.so").c_str(), 1);
      setenv("CORVELL_SHIM_FAULTS", all_faults.c_str(), 1);
      setenv("TMPDIR", Tmp().c_str(), 1);
      execv(binary.c_str(), argv.data());
      _exit(122);
    }
    return pid;
  }

  static RunResult Wait(pid_t pid, const std::string& err_path) {
    RunResult result;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.err = ReadFile(err_path);
    unlink(err_path.c_str());
    return result;
  }

  std::string TablePath(Table table) const {
    const char* folder = table == Table::kGood            ? "good"
                         : table == Table::kSignallingNan ? "nan"
                                                          : "damaged";
    return base_ + "/tables/" + folder + "/INVENT.DB";
  }
  std::string Out() const { return run_ + "/out"; }
  std::string Tmp() const { return run_ + "/tmp"; }

  // A fresh export folder holding the earlier export file, and an empty temporary folder.
  void Reset(Mode mode) const {
    std::error_code ignored;
    chmod(Out().c_str(), 0777);
    std::filesystem::remove_all(run_, ignored);
    mkdir(run_.c_str(), 0755);
    mkdir(Out().c_str(), 0777);
    mkdir(Tmp().c_str(), 0777);
    WriteFile(Out() + "/INVENT.TXT", kEarlierExport);
    chmod((Out() + "/INVENT.TXT").c_str(), 0666);
    if (mode == Mode::kTempFolder && geteuid() != 0) chmod(Out().c_str(), 0555);
  }

 private:
  std::string base_;
  std::string run_;
};

// Runs every case in `base`; returns the problems found, one line each.
std::vector<std::string> RunCases(const FaultBench& bench, const std::vector<Case>& cases,
                                  const std::string& new_export) {
  std::vector<std::string> problems;
  for (const Case& c : cases) {
    const std::string who = (geteuid() == 0 ? "root: " : "unprivileged: ") + c.name + ": ";
    const auto problem = [&](const std::string& text) { problems.push_back(who + text); };
    bench.Reset(c.mode);
    const std::string table = bench.TablePath(c.table);
    const RunResult result = bench.Run(table, c.faults, c.mode);
    chmod(bench.Out().c_str(), 0777);

    // How the run ended, and what it said.
    if (c.signal != 0) {
      if (result.signal != c.signal) {
        problem("ended with exit code " + std::to_string(result.exit_code) + ", signal " +
                std::to_string(result.signal) + " instead of signal " + std::to_string(c.signal) +
                "; " + result.err);
      }
    } else if (c.message.empty() && c.table == Table::kGood) {
      if (result.exit_code != 0 || !result.err.empty()) {
        problem("failed: " + std::to_string(result.exit_code) + " " + result.err);
      }
    } else {
      // A failing export file is named in the line; a failing table, the table.
      const std::string named = c.table == Table::kGood ? bench.Out() + "/INVENT.TXT" : table;
      const std::string start = "corvell-export: " + named + ": " + c.message;
      if (result.exit_code != 1 || result.err.rfind(start, 0) != 0 ||
          std::count(result.err.begin(), result.err.end(), '\n') != 1) {
        problem("exit code " + std::to_string(result.exit_code) + ", message \"" + result.err +
                "\", expected one line starting \"" + start + "\"");
      }
    }

    // What the export file and the two folders hold.
    const std::string content = ReadFile(bench.Out() + "/INVENT.TXT");
    std::vector<std::string> temps;
    std::vector<std::string> kept;
    for (const std::string& folder : {bench.Out(), bench.Tmp()}) {
      for (const std::string& name : DirNames(folder)) {
        if (folder == bench.Out() && name == "INVENT.TXT") continue;
        if (folder == bench.Tmp() && IsKeptName(name)) {
          kept.push_back(folder + "/" + name);
        } else if (IsTempName(name)) {
          temps.push_back(folder + "/" + name);
        } else {
          problem("stray file " + folder + "/" + name);
        }
      }
    }
    switch (c.outcome) {
      case Outcome::kEarlier:
        if (content != kEarlierExport) problem("the earlier export file was changed");
        break;
      case Outcome::kNew:
        if (content != new_export) problem("the export file is not the complete new export");
        break;
      case Outcome::kKept:
        if (kept.size() != 1 || ReadFile(kept.front()) != new_export) {
          problem("no complete copy kept");
        } else if (c.signal == 0 && result.err.find(kept.front()) == std::string::npos) {
          problem("the message does not name the kept copy " + kept.front());
        }
        break;
    }
    if (c.outcome != Outcome::kKept && !kept.empty()) problem("a copy was kept");
    if (c.signal != SIGKILL) {
      if (!temps.empty()) problem("temporary file left: " + temps.front());
      continue;
    }
    if (temps.size() > 1) problem("more than one temporary file after SIGKILL");
    // The next run removes what the killed one left behind.
    const RunResult next = bench.Run(table, "", c.mode);
    chmod(bench.Out().c_str(), 0777);
    if (next.exit_code != 0) problem("the next run failed: " + next.err);
    if (ReadFile(bench.Out() + "/INVENT.TXT") != new_export) problem("the next run's export");
    for (const std::string& folder : {bench.Out(), bench.Tmp()}) {
      for (const std::string& name : DirNames(folder)) {
        if (IsTempName(name) || IsKeptName(name)) {
          problem("the next run left " + folder + "/" + name);
        }
      }
    }
  }
  return problems;
}

// Cuts the table off in the middle of the data block that holds record `record` (of kRecords,
// blocks filled in order), as a copy broken off half way leaves it.
void TruncateInBlockOf(const std::string& path, size_t record) {
  const std::string bytes = ReadFile(path);
  const auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  const size_t header_size = u16(2);
  const size_t block_size = static_cast<size_t>(static_cast<uint8_t>(bytes[5])) * 1024;
  const size_t blocks = (bytes.size() - header_size) / block_size;
  const size_t block = record * blocks / kRecords;
  ASSERT_EQ(
      truncate(path.c_str(), static_cast<off_t>(header_size + block * block_size + block_size / 2)),
      0);
}

void Copy(const std::string& from, const std::string& to, mode_t mode) {
  WriteFile(to, ReadFile(from));
  chmod(to.c_str(), mode);
}

// The program, the shim and the tables (good, nan, damaged, and a smaller one, other) in `base`.
void MakeBench(const std::string& base) {
  for (const char* folder :
       {"", "/bin", "/tables", "/tables/good", "/tables/nan", "/tables/damaged"}) {
    mkdir((base + folder).c_str(), 0755);
  }
  Copy(std::string(CORVELL_BIN_DIR) + "/corvell-export", base + "/bin/corvell-export", 0755);
  Copy(CORVELL_FAULT_SHIM, base + "/bin/fault_shim.so", 0755);

  // Sample records, keyed, spread over several blocks; the bad tables fail at kBadRecord.
  const auto sample = [](size_t i) { return pxfixture::MakeSampleRecord(i, kRecords, 7); };
  pxfixture::WriteBigExportLayoutTable(base + "/tables/good/INVENT.DB", kRecords, sample);
  pxfixture::WriteBigExportLayoutTable(base + "/tables/nan/INVENT.DB", kRecords, [&](size_t i) {
    pxfixture::ExportRecord r = sample(i);
    if (i == kBadRecord)
      r.vs_inv = pxfixture::ArrayFromBits(std::array<uint64_t, 16>{0, 0, 0x7FF0000000000001ull});
    return r;
  });
  pxfixture::WriteBigExportLayoutTable(base + "/tables/damaged/INVENT.DB", kRecords, sample);
  for (const char* folder : {"/tables/good", "/tables/nan", "/tables/damaged"}) {
    chmod((base + folder + "/INVENT.DB").c_str(), 0644);
  }
  TruncateInBlockOf(base + "/tables/damaged/INVENT.DB", kBadRecord);
  mkdir((base + "/tables/other").c_str(), 0755);
  pxfixture::WriteBigExportLayoutTable(
      base + "/tables/other/INVENT.DB", kRecords / 3,
      [](size_t i) { return pxfixture::MakeSampleRecord(i, kRecords / 3, 11); });
  chmod((base + "/tables/other/INVENT.DB").c_str(), 0644);
}

TEST(FaultInjectionTest, AnExportFileIsReplacedOnlyByACompleteExport) {
  ScratchDir scratch;
  const std::string base = scratch / "bench";
  MakeBench(base);

  // The complete new export, from a run without faults.
  const FaultBench bench(base, scratch / "run-root");
  bench.Reset(Mode::kBeside);
  const RunResult clean = bench.Run(bench.TablePath(Table::kGood), "", Mode::kBeside);
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const std::string new_export = ReadFile(bench.Out() + "/INVENT.TXT");
  ASSERT_GT(new_export.size(), 8 * 65536u);
  const size_t writes = (new_export.size() + 65535) / 65536;
  const std::vector<Case> cases = Cases(writes);

  for (const std::string& problem : RunCases(bench, cases, new_export)) ADD_FAILURE() << problem;

  // The same as an unprivileged user, whose file permissions apply.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string report;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(testing_util::kNobody) != 0 ||
                           setuid(testing_util::kNobody) != 0)) {
      report = "cannot drop root's rights\n";
    } else {
      const FaultBench unprivileged(base, scratch / "run-unprivileged");
      for (const std::string& problem : RunCases(unprivileged, cases, new_export)) {
        report += problem + "\n";
      }
    }
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = write(pipe_fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) {
    report.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "");
}

// Two runs whose folder refuses the temporary file copy over one export file at once: the second
// copy waits for the first, so that the file is always one run's export, whole.
TEST(FaultInjectionTest, TwoCopiesOverOneExportFileNeverMix) {
  ScratchDir scratch;
  const std::string base = scratch / "bench";
  MakeBench(base);
  const FaultBench bench(base, scratch / "run");
  std::string exports[2];
  const std::string tables[2] = {base + "/tables/good/INVENT.DB", base + "/tables/other/INVENT.DB"};
  for (int i = 0; i < 2; ++i) {
    bench.Reset(Mode::kBeside);
    ASSERT_EQ(bench.Run(tables[i], "", Mode::kBeside).exit_code, 0);
    exports[i] = ReadFile(bench.Out() + "/INVENT.TXT");
  }
  ASSERT_NE(exports[0].size(), exports[1].size());

  // The first run stops (SIGSTOP) half way through its copy, holding the lock; the second
  // waits for it, and copies once the first has ended.
  bench.Reset(Mode::kTempFolder);
  const std::string errs[2] = {scratch / "err0", scratch / "err1"};
  const pid_t first =
      bench.Start({"-o", bench.Out(), tables[0]}, Fault("write", kExport, 3, "SIGSTOP"),
                  Mode::kTempFolder, errs[0]);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  const pid_t second = bench.Start({"-o", bench.Out(), tables[1]}, "", Mode::kTempFolder, errs[1]);
  usleep(700 * 1000);
  EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second run did not wait";
  kill(first, SIGCONT);
  const RunResult a = FaultBench::Wait(first, errs[0]);
  const RunResult b = FaultBench::Wait(second, errs[1]);
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_TRUE(ReadFile(bench.Out() + "/INVENT.TXT") == exports[1]);

  // Started together, twenty times, a little apart each time.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    bench.Reset(Mode::kTempFolder);
    const pid_t one =
        bench.Start({"-o", bench.Out(), tables[round % 2]}, "", Mode::kTempFolder, errs[0]);
    usleep(static_cast<useconds_t>(round * 3000));
    const pid_t two =
        bench.Start({"-o", bench.Out(), tables[1 - round % 2]}, "", Mode::kTempFolder, errs[1]);
    const RunResult r1 = FaultBench::Wait(one, errs[0]);
    const RunResult r2 = FaultBench::Wait(two, errs[1]);
    EXPECT_EQ(r1.exit_code, 0) << r1.err;
    EXPECT_EQ(r2.exit_code, 0) << r2.err;
    const std::string content = ReadFile(bench.Out() + "/INVENT.TXT");
    EXPECT_TRUE(content == exports[0] || content == exports[1])
        << "a mixed export file of " << content.size() << " bytes";
    for (const std::string& folder : {bench.Out(), bench.Tmp()}) {
      for (const std::string& name : DirNames(folder)) {
        EXPECT_TRUE(name == "INVENT.TXT") << "left behind: " << folder << "/" << name;
      }
    }
  }
}

// A --sqlite run killed (SIGKILL) at 50 moments, from its start to its end: the earlier database
// stays as it was each time, and the next complete run leaves no temporary database behind.
TEST(FaultInjectionTest, SqliteRunsKilledAtAnyMomentLeaveNothingAfterTheNextRun) {
  ScratchDir scratch;
  const std::string base = scratch / "bench";
  MakeBench(base);
  const FaultBench bench(base, scratch / "run");
  bench.Reset(Mode::kBeside);
  const std::string out = bench.Out() + "/stock.sqlite";
  const std::string err = scratch / "err";
  const std::string table = base + "/tables/good/INVENT.DB";
  const auto run = [&](const std::string& other_table) {
    return FaultBench::Wait(bench.Start({"--sqlite", out, other_table}, "", Mode::kBeside, err),
                            err);
  };
  // The earlier database: another table's; the time a complete run takes.
  ASSERT_EQ(run(base + "/tables/other/INVENT.DB").exit_code, 0);
  timespec begin{};
  clock_gettime(CLOCK_MONOTONIC, &begin);
  ASSERT_EQ(run(base + "/tables/other/INVENT.DB").exit_code, 0);
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long full_us =
      (end.tv_sec - begin.tv_sec) * 1000000L + (end.tv_nsec - begin.tv_nsec) / 1000;
  const std::string before_kills = ReadFile(out);

  size_t left_behind = 0;
  for (int moment = 0; moment < 50; ++moment) {
    SCOPED_TRACE(moment);
    const pid_t pid = bench.Start({"--sqlite", out, table}, "", Mode::kBeside, err);
    // Spread over three times a complete run of the smaller table: the bigger one takes longer.
    usleep(static_cast<useconds_t>(full_us * 3 * moment / 50));
    kill(pid, SIGKILL);
    const RunResult killed = FaultBench::Wait(pid, err);
    const std::string now = ReadFile(out);
    // Killed before its rename: the earlier database; after: the complete new one.
    if (killed.signal == SIGKILL) {
      EXPECT_TRUE(now == before_kills || now.rfind("SQLite format 3", 0) == 0);
    } else {
      EXPECT_EQ(killed.exit_code, 0) << killed.err;
    }
    unlink((bench.Out() + "/INVENT.TXT").c_str());  // the text export's earlier file
    for (const std::string& name : DirNames(bench.Out())) {
      if (name.rfind(".stock.sqlite.tmp", 0) == 0) ++left_behind;
      // A run removes what the killed ones left: never more than one leftover at a time.
      EXPECT_TRUE(name == "stock.sqlite" || name.rfind(".stock.sqlite.tmp", 0) == 0) << name;
    }
    EXPECT_LE(DirNames(bench.Out()).size(), 2u);
  }
  EXPECT_GT(left_behind, 0u) << "no kill came while the temporary database existed";

  const RunResult last = run(table);
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(DirNames(bench.Out()), std::vector<std::string>{"stock.sqlite"});
  // The rows of the database's table, as Python's sqlite3 module reads them.
  const auto rows = [&out]() {
    const std::string check =
        "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("
        "'select count(*) from INVENT').fetchone()[0])";
    FILE* python = popen(("python3 -c \"" + check + "\" " + out).c_str(), "r");
    char line[64] = {};
    if (python == nullptr) return std::string("no python");
    if (fgets(line, sizeof(line), python) == nullptr) line[0] = '\0';
    pclose(python);
    return std::string(line);
  };
  EXPECT_EQ(rows(), std::to_string(kRecords) + "\n");

  // The folder's flush fails after the rename: the database is in place and the line says so.
  const RunResult unflushed =
      FaultBench::Wait(bench.Start({"--sqlite", out, base + "/tables/other/INVENT.DB"},
                                   Fault("fsync", kFolder, 1, "EIO"), Mode::kBeside, err),
                       err);
  EXPECT_EQ(unflushed.exit_code, 1);
  EXPECT_EQ(unflushed.err, "corvell-export: " + out +
                               ": I/O error 1117 (Input/output error): the database " + out +
                               " is complete, but its folder could not be flushed to the disk\n");
  EXPECT_EQ(DirNames(bench.Out()), std::vector<std::string>{"stock.sqlite"});
  EXPECT_EQ(rows(), std::to_string(kRecords / 3) + "\n");
}

// What Python's sqlite3 module finds in the database `path`, opening it as any reader would (a
// hot journal beside it is rolled back): "<integrity_check> <rows of INVENT> <rows of ADDED>",
// -1 for a table that is not there; an error's text when it cannot be read.
std::string Contents(const std::string& path) {
  const std::string script =
      "import sqlite3,sys\n"
      "try:\n"
      "  db = sqlite3.connect(sys.argv[1])\n"
      "  def rows(t):\n"
      "    if not db.execute('select count(*) from sqlite_schema where name=?',\n"
      "                      (t,)).fetchone()[0]: return -1\n"
      "    return db.execute('select count(*) from ' + t).fetchone()[0]\n"
      "  print(db.execute('PRAGMA integrity_check').fetchone()[0], rows('INVENT'), rows('ADDED'))\n"
      "except Exception as e: print('error:', e)\n";
  const std::string command = "python3 -c \"" + script + "\" '" + path + "'";
  FILE* python = popen(command.c_str(), "r");
  if (python == nullptr) return "no python";
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), python) != nullptr) out += buffer;
  pclose(python);
  return out;
}

// The life of a database's rollback journal under faults: an --append that fails or is ended
// at each step of its journal's life (created, written, flushed, the database written and
// flushed), then a run without --append that replaces the database. Nothing may be lost: the
// database as the failed append left it still holds its earlier table whole (SQLite rolls the
// journal back) and the added one whole or not at all, and the replacing run's database is
// whole, with no journal of the earlier one applied to it and nothing left beside it.
TEST(FaultInjectionTest, AStaleJournalNeverReachesTheDatabaseThatReplacesIt) {
  ScratchDir scratch;
  const std::string base = scratch / "bench";
  MakeBench(base);
  const FaultBench bench(base, scratch / "run");
  const std::string out = bench.Out() + "/stock.sqlite";
  const std::string err = scratch / "err";
  const std::string table = base + "/tables/other/INVENT.DB";
  const std::string kJournal = "*/out/stock.sqlite-journal";
  const std::string kDatabase = "*/out/stock.sqlite";

  std::vector<std::pair<std::string, std::string>> faults;  // what, the shim's faults
  for (const char* error : {"EIO", "EFBIG"}) {
    const std::string e = std::string(" ") + error;
    for (size_t nth : {1, 2, 3}) {
      faults.push_back(
          {"journal write " + std::to_string(nth) + e, Fault("write", kJournal, nth, error)});
    }
    for (size_t nth : {1, 8}) {
      faults.push_back(
          {"database write " + std::to_string(nth) + e, Fault("write", kDatabase, nth, error)});
    }
  }
  faults.push_back({"open journal EIO", Fault("open", kJournal, 1, "EIO")});
  faults.push_back({"journal fsync EIO", Fault("fsync", kJournal, 1, "EIO")});
  faults.push_back({"database fsync EIO", Fault("fsync", kDatabase, 1, "EIO")});
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGKILL"}) {
    const std::string n = std::string(" ") + signal;
    faults.push_back({"journal write 2" + n, Fault("write", kJournal, 2, signal)});
    faults.push_back({"journal fsync" + n, Fault("fsync", kJournal, 1, signal)});
    faults.push_back({"database write 4" + n, Fault("write", kDatabase, 4, signal)});
  }

  const std::string rows = std::to_string(kRecords / 3);
  size_t runs = 0;
  size_t clean_failures = 0;
  size_t ended = 0;
  size_t losses = 0;
  size_t leftovers = 0;
  for (const auto& [what, fault] : faults) {
    SCOPED_TRACE(what);
    bench.Reset(Mode::kBeside);
    unlink((bench.Out() + "/INVENT.TXT").c_str());
    const auto run = [&](std::vector<std::string> args, const std::string& shim_faults) {
      ++runs;
      return FaultBench::Wait(bench.Start(std::move(args), shim_faults, Mode::kBeside, err), err);
    };
    ASSERT_EQ(run({"--sqlite", out, table}, "").exit_code, 0);
    const RunResult append =
        run({"--sqlite", out, "--append", "--table-name", "ADDED", table}, fault);
    if (append.signal != 0) {
      ++ended;
    } else if (append.exit_code == 1 &&
               std::count(append.err.begin(), append.err.end(), '\n') == 1) {
      ++clean_failures;
      // A file size limit is a full disk, in the words of the I/O failure texts.
      if (what.find("EFBIG") != std::string::npos) {
        EXPECT_NE(append.err.find("Disk full (the file size limit is reached)"),
                  std::string::npos)
            << append.err;
      }
    } else if (append.exit_code != 0) {
      ADD_FAILURE() << "exit code " << append.exit_code << ": " << append.err;
    }

    // The database as the append left it, read elsewhere with its journal.
    const std::string side = scratch / "side";
    std::error_code ignored;
    std::filesystem::remove_all(side, ignored);
    mkdir(side.c_str(), 0755);
    for (const std::string& name : DirNames(bench.Out())) {
      WriteFile(side + "/" + name, ReadFile(bench.Out() + "/" + name));
    }
    const std::string left = Contents(side + "/stock.sqlite");
    if (left != "ok " + rows + " -1\n" && left != "ok " + rows + " " + rows + "\n") {
      ++losses;
      ADD_FAILURE() << "the append's database lost data: " << left;
    }

    // A run without --append replaces it.
    const RunResult replace = run({"--sqlite", out, table}, "");
    EXPECT_EQ(replace.exit_code, 0) << replace.err;
    const std::string replaced = Contents(out);
    if (replaced != "ok " + rows + " -1\n") {
      ++losses;
      ADD_FAILURE() << "the replacing database is not whole: " << replaced;
    }
    for (const std::string& name : DirNames(bench.Out())) {
      if (name != "stock.sqlite") {
        ++leftovers;
        ADD_FAILURE() << "left beside the database: " << name;
      }
    }
  }
  std::printf(
      "journal faults: %zu runs, %zu appends failed cleanly, %zu ended by a signal, %zu losses, "
      "%zu leftovers\n",
      runs, clean_failures, ended, losses, leftovers);
  EXPECT_EQ(losses, 0u);
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace corvell
