// corvell-export in shared folders and under hostile names, as root with a second local user
// (nobody, through setpriv) in real sticky world-writable folders, with real FIFOs, devices and
// sockets, real signals, real limits (ulimit in a shell) and a real small tmpfs where mounting
// is allowed. One table of cases per group; each case runs both the text export and --sqlite
// where both apply.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

using cli_test::kBinary;
using cli_test::Result;
using cli_test::RunCli;
using cli_test::RunOnTerminal;
using cli_test::RunProgram;
using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

constexpr uid_t kNobody = testing_util::kNobody;

// Runs a shell command as nobody (setpriv), in `cwd`.
bool AsNobody(const std::string& cwd, const std::string& command) {
  const std::string line = "cd '" + cwd +
                           "' && setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" +
                           command + "'";
  return std::system(line.c_str()) == 0;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The two kinds of export: the text export of INVENT.DB to INVENT.TXT, and --sqlite out.sqlite.
struct Kind {
  const char* name;
  const char* file;  // the file the run writes, in its current folder
};
const Kind kKinds[] = {{"text", "INVENT.TXT"}, {"sqlite", "out.sqlite"}};

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "these cases need root and a second user (setpriv)";
    if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    table_ = dir_ / "INVENT.DB";
    std::vector<pxfixture::ExportRecord> records;
    for (size_t i = 0; i < 50; ++i) records.push_back(pxfixture::MakeSampleRecord(i, 50, 3));
    pxfixture::WriteExportLayoutTable(table_, records);
    chmod(table_.c_str(), 0644);
    // A sticky world-writable folder (as /tmp), a world-writable one without the sticky bit,
    // and a sticky one that nobody owns.
    Folder("sticky", 01777, 0);
    Folder("open", 0777, 0);
    Folder("nobodys", 01777, kNobody);
    WriteFile(dir_ / "rootonly", "root's secret\n");
    chmod((dir_ / "rootonly").c_str(), 0600);
  }

  void Folder(const std::string& name, mode_t mode, uid_t owner) {
    const std::string path = dir_ / name;
    mkdir(path.c_str(), 0700);
    chown(path.c_str(), owner, owner);
    chmod(path.c_str(), mode);
  }

  // Runs the export of `kind` in the folder `where` (its file named as in kKinds).
  Result Export(const Kind& kind, const std::string& where, std::vector<std::string> extra = {},
                std::vector<std::string> env = {}) {
    std::vector<std::string> args{"timeout", "20", kBinary, "-q"};
    if (std::string(kind.name) == "sqlite") {
      args.push_back("--sqlite");
      args.push_back(kind.file);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(table_);
    return RunProgram(where, "env", args, std::move(env));
  }

  ScratchDir dir_;
  std::string table_;
};

// A symbolic link at the export name is followed only when it is the runner's own (or root's),
// whatever the folder, whatever fs.protected_symlinks says.
TEST_F(SharedFolderTest, OnlyTheRunnersOwnLinksAtTheNameAreFollowed) {
  std::printf("fs.protected_symlinks is %s", ReadFile("/proc/sys/fs/protected_symlinks").c_str());
  struct Case {
    const char* folder;
    bool nobodys_link;
    bool dangling;  // else: to the root-only file
    bool followed;
  };
  const Case cases[] = {
      {"sticky", true, false, false}, {"sticky", true, true, false},
      {"sticky", false, true, true},  {"open", true, true, false},
      {"nobodys", true, true, false}, {"nobodys", true, false, false},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " " + c.folder +
                   (c.nobodys_link ? " nobody's" : " root's") +
                   (c.dangling ? " dangling" : " to a root-only file"));
      const std::string where = dir_ / c.folder;
      const std::string target = c.dangling ? dir_ / "made-through-link" : dir_ / "rootonly";
      unlink((dir_ / "made-through-link").c_str());
      const std::string link = where + "/" + kind.file;
      unlink(link.c_str());
      if (c.nobodys_link) {
        ASSERT_TRUE(AsNobody(where, "ln -s " + target + " " + kind.file));
      } else {
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
      }
      const Result r = Export(kind, where);
      EXPECT_EQ(ReadFile(dir_ / "rootonly"), "root's secret\n");
      if (c.followed) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(ReadFile(target), "");
        EXPECT_EQ(OwnerOf(target), 0u);
      } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("File access denied: " + std::string(kind.file) +
                             " is a symbolic link of another user (nobody, uid 65534); it is not "
                             "followed"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(access(target.c_str(), F_OK) == 0, !c.dangling);
      }
      EXPECT_TRUE(S_ISLNK(ModeOf(link)));
      unlink(link.c_str());
      for (const std::string& name : DirNames(where)) ADD_FAILURE() << "left behind: " << name;
    }
  }
}

// Another user attacks every kind of run, in a sticky folder everyone may write and in a folder
// of that user's own: a link at the name written, a link among the folders of -o and OUT, and
// files planted as OUT's journal or log. No run follows or opens them: each stops with one line
// that names the other user, and the files of the runner's that they lead to stay as they were.
TEST_F(SharedFolderTest, AnotherUsersLinksAndJournalsNeverSteerAWrite) {
  Folder("home", 0755, kNobody);
  ASSERT_EQ(RunCli(dir_.Path(), {"-q", "--sqlite", "victim.sqlite", table_}).exit_code, 0);
  const std::string victim_db = dir_ / "victim.sqlite";
  chmod(victim_db.c_str(), 0600);
  const std::string database = ReadFile(victim_db);
  const std::string victim_dir = dir_ / "victimdir";
  mkdir(victim_dir.c_str(), 0700);
  WriteFile(victim_dir + "/keep", "root's\n");

  struct Run {
    const char* name;
    const char* file;  // written in the output place
    bool sqlite;
    std::vector<std::string> (*args)(const std::string& place);  // place: "" the current folder
  };
  const Run runs[] = {
      {"default", "INVENT.TXT", false,
       [](const std::string& place) {
         return place.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-o", place};
       }},
      {"--all-fields -o", "INVENT.csv", false,
       [](const std::string& place) {
         return std::vector<std::string>{"-a", "-o", place.empty() ? "." : place};
       }},
      {"--sqlite", "out.sqlite", true,
       [](const std::string& place) {
         return std::vector<std::string>{"--sqlite", place.empty() ? "out.sqlite"
                                                                   : place + "/out.sqlite"};
       }},
      {"--sqlite --append", "out.sqlite", true,
       [](const std::string& place) {
         return std::vector<std::string>{
             "--append", "--sqlite", place.empty() ? "out.sqlite" : place + "/out.sqlite"};
       }},
  };
  struct Attack {
    const char* what;
    bool sqlite_only;
    std::string planted;  // nobody's shell command in the folder; FILE stands for the name
    std::string place;
  };
  const Attack attacks[] = {
      {"a link at the name", false, "ln -s VICTIM FILE", ""},
      {"a link among the folders", false, "ln -s " + victim_dir + " sub", "sub"},
      {"a FIFO as the journal", true, "mkfifo FILE-journal", ""},
      {"an open empty journal", true, ": > FILE-journal; chmod 666 FILE-journal", ""},
      {"a truncated journal", true, "head -c 700 " + victim_db + ".copy > FILE-journal", ""},
      {"a link as the log", true, "ln -s VICTIM FILE-wal", ""},
  };
  WriteFile(victim_db + ".copy", database);
  chmod((victim_db + ".copy").c_str(), 0644);
  for (const char* folder : {"sticky", "home"}) {
    const std::string where = dir_ / folder;
    for (const Run& run : runs) {
      for (const Attack& attack : attacks) {
        if (attack.sqlite_only && !run.sqlite) continue;
        SCOPED_TRACE(std::string(folder) + ", " + run.name + ", " + attack.what);
        const std::string victim = run.sqlite ? victim_db : dir_ / "rootonly";
        // The runner's own database at OUT when its journal is attacked.
        const bool own_out = attack.sqlite_only;
        if (own_out) {
          WriteFile(where + "/" + run.file, database);
          chmod((where + "/" + run.file).c_str(), 0600);
        }
        std::string planted = attack.planted;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"VICTIM", victim},
                                       std::pair<std::string, std::string>{"FILE", run.file}}) {
          for (size_t at; (at = planted.find(from)) != std::string::npos;) {
            planted.replace(at, from.size(), to);
          }
        }
        ASSERT_TRUE(AsNobody(where, planted));
        std::vector<std::string> args{"timeout", "20", kBinary, "-q"};
        const std::vector<std::string> run_args = run.args(attack.place);
        args.insert(args.end(), run_args.begin(), run_args.end());
        args.push_back(table_);
        const Result r = RunProgram(where, "env", args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("File access denied: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.find("nobody") != std::string::npos ||
                    r.err.find("a FIFO") != std::string::npos ||
                    r.err.find("a symbolic link,") != std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(dir_ / "rootonly"), "root's secret\n");
        EXPECT_EQ(ReadFile(victim_db), database);
        EXPECT_EQ(DirNames(victim_dir), std::vector<std::string>{"keep"});
        if (own_out) {
          EXPECT_EQ(ReadFile(where + "/" + run.file), database);
        }
        std::error_code ignored;
        for (const std::string& name : DirNames(where)) {
          std::filesystem::remove_all(where + "/" + name, ignored);
        }
      }
    }
  }
}

// The runner's own links to folders work for every kind of run, also below a shared folder.
TEST_F(SharedFolderTest, TheRunnersOwnLinkedFoldersWork) {
  const std::string real = dir_ / "real";
  mkdir(real.c_str(), 0755);
  ASSERT_EQ(symlink(real.c_str(), (dir_ / "sticky/linkdir").c_str()), 0);
  const std::string where = dir_ / "sticky";
  struct Case {
    std::vector<std::string> args;
    const char* written;  // in `real`
  };
  const Case cases[] = {
      {{"-o", "linkdir"}, "INVENT.TXT"},
      {{"-a", "-o", "linkdir/deeper"}, "deeper/INVENT.csv"},
      {{"--sqlite", "linkdir/x.sqlite"}, "x.sqlite"},
      {{"--sqlite", "linkdir/x.sqlite", "--append"}, "x.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(table_);
    const Result r = RunCli(where, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(ReadFile(real + "/" + c.written).size(), 1000u);
  }
}

// An --append ended by SIGINT, SIGTERM or SIGKILL while its journal exists leaves it behind; a
// later run without --append replaces the database, and no reader ever applies that journal to
// the new one.
TEST_F(SharedFolderTest, AStaleJournalNeverReachesANewDatabase) {
  const std::string where = dir_ / "open";
  const std::string big = dir_ / "BIG.DB";
  constexpr size_t kBig = 30'000;
  pxfixture::WriteBigExportLayoutTable(
      big, kBig, [](size_t i) { return pxfixture::MakeSampleRecord(i, kBig, 5); });
  const std::string out = where + "/out.sqlite";
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_EQ(RunCli(where, {"-q", "--sqlite", "out.sqlite", table_}).exit_code, 0);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(where.c_str()) != 0) _exit(120);
      execl(kBinary.c_str(), kBinary.c_str(), "-q", "--sqlite", "out.sqlite", "--append",
            "--table-name", "AGAIN", big.c_str(), nullptr);
      _exit(122);
    }
    // Once the journal holds the earlier pages, the run is in the middle of its transaction.
    struct stat journal {};
    for (int waited = 0; waited < 200000; ++waited) {
      if (stat((out + "-journal").c_str(), &journal) == 0 && journal.st_size > 0) break;
      usleep(100);
    }
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(access((out + "-journal").c_str(), F_OK), 0) << "no journal was left";

    // The new database is larger than the one the journal was made for: applying the journal
    // would cut it to the earlier size.
    const Result replace = RunCli(where, {"-q", "--sqlite", "out.sqlite", big});
    EXPECT_EQ(replace.exit_code, 0) << replace.err;
    EXPECT_EQ(DirNames(where), std::vector<std::string>{"out.sqlite"});
    const Result check = RunProgram(
        where, "sqlite3", {"out.sqlite", "PRAGMA integrity_check; SELECT count(*) FROM BIG"});
    EXPECT_EQ(check.out, "ok\n" + std::to_string(kBig) + "\n") << check.err;
    unlink(out.c_str());
  }
}

// New files get no more permission than the table file has (less the umask); a replaced file
// keeps its own bits, less those the table file lacks.
TEST_F(SharedFolderTest, ExportsAreNoMoreReadableThanTheirTable) {
  const std::string where = dir_ / "sticky";
  struct Case {
    mode_t table;
    mode_t earlier;  // 0: no earlier file
    mode_t expected;
  };
  const Case cases[] = {{0600, 0, 0600}, {0640, 0, 0640}, {0600, 0644, 0600}, {0644, 0640, 0640}};
  const std::vector<std::pair<std::vector<std::string>, const char*>> runs = {
      {{}, "INVENT.TXT"}, {{"-a"}, "INVENT.csv"}, {{"--sqlite", "out.sqlite"}, "out.sqlite"}};
  for (const Case& c : cases) {
    chmod(table_.c_str(), c.table);
    for (const auto& [extra, file] : runs) {
      SCOPED_TRACE(std::string(file) + " table " + std::to_string(c.table) + " earlier " +
                   std::to_string(c.earlier));
      const std::string name = where + "/" + file;
      if (c.earlier != 0) {
        WriteFile(name, "");
        chmod(name.c_str(), c.earlier);
      }
      std::vector<std::string> args{"-c", "umask 022; exec \"$0\" \"$@\"", kBinary, "-q"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(table_);
      const Result r = RunProgram(where, "sh", args);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(ModeOf(name) & 07777, c.expected);
      unlink(name.c_str());
    }
  }
  chmod(table_.c_str(), 0644);
}

// A FIFO, a device or a socket at the export name (or behind a link there) is refused at once.
TEST_F(SharedFolderTest, DevicesFifosAndSocketsAreNeverWritten) {
  const std::string where = dir_ / "sticky";
  struct Case {
    const char* what;
    std::string link_to;  // "" : the thing itself at the name
  };
  std::vector<Case> cases = {{"a FIFO (named pipe)", ""},
                             {"a FIFO (named pipe)", dir_ / "fifo"},
                             {"a character device", "/dev/null"},
                             {"a socket", ""}};
  mkfifo((dir_ / "fifo").c_str(), 0666);
  const bool block_device = mknod((dir_ / "block").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
  if (block_device) {
    cases.push_back({"a block device", dir_ / "block"});
  } else {
    std::printf("no block device case: mknod is not allowed here\n");
  }
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " " + c.what + " " + c.link_to);
      const std::string name = where + "/" + kind.file;
      if (!c.link_to.empty()) {
        ASSERT_EQ(symlink(c.link_to.c_str(), name.c_str()), 0);
      } else if (std::string(c.what) == "a socket") {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", name.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
      } else {
        ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
      }
      const Result r = Export(kind, where);
      EXPECT_EQ(r.exit_code, 1) << "124: the run blocked; " << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find(std::string(" is ") + c.what +
                           ", not a regular file; nothing is written to it"),
                std::string::npos)
          << r.err;
      unlink(name.c_str());
      for (const std::string& left : DirNames(where)) ADD_FAILURE() << "left behind: " << left;
    }
  }
}

// Another user's file at the export name: not replaced in a sticky folder; elsewhere replaced by
// a file of the runner's, with the earlier permission bits.
TEST_F(SharedFolderTest, APlantedFileIsNeverHandedToItsPlanter) {
  struct Case {
    const char* folder;
    bool nobodys_file;
    mode_t mode;
    bool replaced;
  };
  const Case cases[] = {
      {"sticky", true, 0666, false},
      {"open", true, 0666, true},     // not sticky: today's rule, but the runner's file
      {"nobodys", true, 0644, true},  // the folder's owner's file
      {"sticky", false, 0640, true},  // the runner's own file keeps its mode and group
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " " + c.folder);
      const std::string where = dir_ / c.folder;
      const std::string name = where + "/" + kind.file;
      const std::string mode =
          std::to_string(c.mode / 64) + std::to_string(c.mode / 8 % 8) + std::to_string(c.mode % 8);
      // An empty file: a database file that SQLite would take as well.
      if (c.nobodys_file) {
        ASSERT_TRUE(
            AsNobody(where, std::string(": > ") + kind.file + "; chmod " + mode + " " + kind.file));
      } else {
        WriteFile(name, "");
        chown(name.c_str(), 0, 65534);
        chmod(name.c_str(), c.mode);
      }
      const Result r = Export(kind, where);
      if (c.replaced) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(OwnerOf(name), 0u);
        EXPECT_EQ(ModeOf(name) & 07777, c.mode & 0644);  // no wider than the table's 0644
        EXPECT_NE(ReadFile(name), "");
        struct stat st {};
        stat(name.c_str(), &st);
        if (!c.nobodys_file) {
          EXPECT_EQ(st.st_gid, 65534u);
        }
      } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(std::string(kind.file) +
                             " belongs to another user (nobody, uid 65534) in a shared sticky "
                             "folder; it is not replaced"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(OwnerOf(name), kNobody);
        EXPECT_EQ(ReadFile(name), "");
      }
      unlink(name.c_str());
      for (const std::string& left : DirNames(where)) ADD_FAILURE() << "left behind: " << left;
    }
  }
}

// The clean-up of leftovers removes only the runner's own unlocked files with one link, beside
// the export and in a shared $TMPDIR; a live --sqlite run's temporary database is locked.
TEST_F(SharedFolderTest, TheCleanUpRemovesOnlyTheRunnersOwnLeftovers) {
  const std::string where = dir_ / "sticky";
  const std::string tmp = dir_ / "nobodys";  // a shared temporary folder
  struct Case {
    const char* name;
    const char* who;  // "nobody", "root", "root, two links"
    bool removed;
  };
  const Case cases[] = {
      {".INVENT.TXT.tmpNobod1", "nobody", false},
      {".INVENT.TXT.tmpTwoLn1", "root, two links", false},
      {".INVENT.TXT.tmpRoots1", "root", true},
  };
  for (const std::string& folder : {where, tmp}) {
    for (const Case& c : cases) {
      if (std::string(c.who) == "nobody") {
        ASSERT_TRUE(AsNobody(folder, std::string("echo theirs > ") + c.name));
      } else {
        WriteFile(folder + "/" + c.name, "a leftover");
        if (std::string(c.who) != "root") {
          ASSERT_EQ(link((folder + "/" + c.name).c_str(), (dir_ / "hard-link").c_str()), 0);
        }
      }
    }
    const Result r = Export(kKinds[0], where, {}, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const Case& c : cases) {
      SCOPED_TRACE(folder + " " + c.who);
      EXPECT_EQ(access((folder + "/" + c.name).c_str(), F_OK) != 0, c.removed);
      unlink((folder + "/" + c.name).c_str());
    }
    unlink((dir_ / "hard-link").c_str());
  }

  // A --sqlite run writing INVENT.TXT, stopped (SIGSTOP) while its temporary database exists;
  // a text export of the same name meanwhile leaves that file alone.
  const std::string big = dir_ / "BIG.DB";
  pxfixture::WriteBigExportLayoutTable(
      big, 200'000, [](size_t i) { return pxfixture::MakeSampleRecord(i, 200'000, 5); });
  unlink((where + "/INVENT.TXT").c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(where.c_str()) != 0) _exit(120);
    execl(kBinary.c_str(), kBinary.c_str(), "-q", "--sqlite", "INVENT.TXT", big.c_str(), nullptr);
    _exit(122);
  }
  std::string temp;
  for (int waited = 0; temp.empty() && waited < 20000; ++waited) {
    for (const std::string& name : DirNames(where)) {
      if (name.rfind(".INVENT.TXT.tmp", 0) == 0) temp = name;
    }
    if (temp.empty()) usleep(1000);
  }
  ASSERT_FALSE(temp.empty()) << "the --sqlite run made no temporary database";
  usleep(50 * 1000);  // past the moment it takes its lock, well before its end
  kill(pid, SIGSTOP);
  const Result text = RunCli(where, {"-q", table_});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(access((where + "/" + temp).c_str(), F_OK), 0) << "the live database was removed";
  kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(where + "/INVENT.TXT").rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(DirNames(where), std::vector<std::string>{"INVENT.TXT"});
}

// Limits of the process, set in a shell as a user would: no leftover, the earlier file kept,
// one line.
TEST_F(SharedFolderTest, LimitsFailWithOneLineAndNoLeftover) {
  const std::string where = dir_ / "open";
  const std::string bigger = dir_ / "MORE.DB";
  pxfixture::WriteBigExportLayoutTable(
      bigger, 5000, [](size_t i) { return pxfixture::MakeSampleRecord(i, 5000, 9); });
  struct Case {
    std::string limit;    // the ulimit options
    const char* message;  // a failure's message has this; "" any message
  };
  std::vector<Case> cases;
  for (int files = 4; files <= 12; ++files) cases.push_back({"-n " + std::to_string(files), ""});
  cases.push_back({"-f 40", "Disk full (the file size limit is reached)"});
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " ulimit " + c.limit);
      const std::string name =
          where + "/" + (std::string(kind.name) == "text" ? "MORE.TXT" : kind.file);
      WriteFile(name, "");
      const std::string sqlite = std::string(kind.name) == "sqlite" ? " --sqlite out.sqlite" : "";
      const Result r = RunProgram(
          where, "sh",
          {"-c", "ulimit " + c.limit + "; exec " + kBinary + " -q" + sqlite + " " + bigger});
      // Too few descriptors for the program's libraries: the loader's exit code 127.
      if (r.err.find("error while loading shared libraries") != std::string::npos) {
        EXPECT_EQ(r.exit_code, 127);
      } else {
        EXPECT_LE(r.exit_code, 1) << "ended by a signal: " << r.exit_code;
      }
      if (r.exit_code == 1) {
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        if (*c.message != '\0') {
          EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        // What happened in the words of the I/O failure texts, not SQLite's vaguer ones.
        EXPECT_EQ(r.err.find("disk I/O error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("unable to open database file"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(name), "");
      }
      if (c.limit == "-f 40") {
        EXPECT_EQ(r.exit_code, 1);
      }
      for (const std::string& left : DirNames(where)) {
        if (where + "/" + left != name) ADD_FAILURE() << "left behind: " << left;
      }
      unlink(name.c_str());
    }
  }
}

// Where the folder refuses the temporary file, a disk too full for the new export fails before
// a byte of the earlier file changes (a real 256 KiB tmpfs); a missing or non-folder $TMPDIR
// falls back to /tmp.
TEST_F(SharedFolderTest, TheCopyFromTheTemporaryFolderKeepsTheEarlierFileOnAFullDisk) {
  const std::string bigger = dir_ / "MORE.DB";
  pxfixture::WriteBigExportLayoutTable(
      bigger, 5000, [](size_t i) { return pxfixture::MakeSampleRecord(i, 5000, 9); });
  chmod(bigger.c_str(), 0644);
  const std::string small = dir_ / "small";
  mkdir(small.c_str(), 0755);
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0;
  struct Case {
    const char* what;
    std::string folder;
    std::string tmpdir;
    std::string message;  // the start of the message after the export file's name; "": none
  };
  const std::string closed = dir_ / "closed";  // a temporary folder nobody may not write
  mkdir(closed.c_str(), 0755);
  std::vector<Case> cases = {
      {"missing TMPDIR", dir_ / "refusing", "TMPDIR=" + dir_ / "no-such-folder", ""},
      {"TMPDIR a file", dir_ / "refusing", "TMPDIR=" + dir_ / "rootonly", ""},
      {"TMPDIR refuses too", dir_ / "refusing", "TMPDIR=" + closed,
       "File access denied: the folder of " + dir_ / "refusing/MORE.TXT" +
           " takes no new file, and the temporary folder " + closed +
           "/ failed too (Permission denied)"},
  };
  if (mounted) {
    cases.push_back({"full tmpfs", small + "/refusing", "TMPDIR=" + dir_ / "open", "Disk full"});
  } else {
    std::printf("no full-disk case: cannot mount a tmpfs here\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder nobody may not write, holding nobody's earlier export file.
    mkdir(c.folder.c_str(), 0755);
    const std::string name = c.folder + "/MORE.TXT";
    WriteFile(name, "the earlier export\r\n");
    chown(name.c_str(), kNobody, kNobody);
    if (std::string(c.what) == "full tmpfs") {
      // Leave less room than the new export needs.
      WriteFile(small + "/filler", std::string(200 * 1024, 'f'));
    }
    const Result r = RunProgram(dir_ / "open", "env",
                                {c.tmpdir, kBinary, "-q", "-o", c.folder, bigger}, {}, true);
    if (c.message.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_GT(ReadFile(name).size(), 100000u);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err.rfind("corvell-export: " + name + ": " + c.message, 0), 0u) << r.err;
      EXPECT_EQ(ReadFile(name), "the earlier export\r\n");
    }
    EXPECT_EQ(DirNames(c.folder), std::vector<std::string>{"MORE.TXT"});
    for (const std::string& left : DirNames("/tmp")) {
      if (left.rfind(".MORE.TXT.tmp", 0) == 0 || left.rfind("MORE.TXT.complete-", 0) == 0) {
        ADD_FAILURE() << "left in /tmp: " << left;
      }
    }
  }
  if (mounted) umount2(small.c_str(), MNT_DETACH);
}

// Each call of the run's own files that a signal may interrupt (open, fsync, rename, flock,
// fallocate), interrupted in turn with strace's fault injection: the run makes it again and
// ends as without it.
TEST_F(SharedFolderTest, InterruptedCallsAreMadeAgain) {
  // A table with a BLOB file and indexes: a family listing that failed would lose them.
  const std::string where = dir_ / "family";
  mkdir(where.c_str(), 0755);
  const std::string source = std::string(CORVELL_SOURCE_DIR) + "/tests/data/tables/db/CUSTOMER.";
  std::vector<std::string> family;
  for (const char* extension : {"DB", "MB", "PX", "X06", "Y06"}) {
    WriteFile(where + "/CUSTOMER." + extension, ReadFile(source + extension));
    family.push_back(std::string("CUSTOMER.") + extension);
  }
  const std::string trace = dir_ / "trace.txt";
  for (const char* file : {"CUSTOMER.csv", "out.sqlite"}) {
    SCOPED_TRACE(file);
    const bool text_export = std::string(file) == "CUSTOMER.csv";
    std::vector<std::string> run{kBinary, "-q"};
    if (text_export) {
      run.push_back("-a");
    } else {
      run.insert(run.end(), {"--sqlite", file});
    }
    run.push_back("CUSTOMER.DB");
    std::vector<std::string> names = family;
    names.push_back(file);
    std::sort(names.begin(), names.end());
    std::vector<std::string> traced{"-f", "-o", trace, "-e",
                                    "trace=openat,fsync,rename,flock,fallocate"};
    traced.insert(traced.end(), run.begin(), run.end());
    const Result clean = RunProgram(where, "strace", traced);
    if (clean.exit_code != 0 && clean.err.find("ptrace") != std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << clean.err;
    }
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    const std::string expected = ReadFile(where + "/" + file);
    // The calls on the program's own files: not those of the loader, the locale or the system.
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> seen;
    const std::string text = ReadFile(trace);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = text.substr(start, end - start);
      // "PID  name(...": strace pads short process numbers with spaces.
      const size_t name_start = line.find_first_not_of(' ', line.find(' '));
      if (name_start == std::string::npos) continue;
      const size_t open = line.find('(', name_start);
      if (open == std::string::npos) continue;
      const std::string name = line.substr(name_start, open - name_start);
      const int index = ++seen[name];
      bool system = false;
      for (const char* prefix : {"\"/lib", "\"/usr", "\"/etc", "\"/proc", "\"/dev", "\"/sys"}) {
        system |= line.find(prefix) != std::string::npos;
      }
      if (!system) calls.emplace_back(name, index);
    }
    ASSERT_GE(calls.size(), 6u) << text;
    for (const auto& [name, index] : calls) {
      SCOPED_TRACE(name + " #" + std::to_string(index));
      std::vector<std::string> args{
          "-f", "-o", "/dev/null", "-e",
          "inject=" + name + ":error=EINTR:when=" + std::to_string(index)};
      args.insert(args.end(), run.begin(), run.end());
      const Result r = RunProgram(where, "strace", args);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (text_export) {
        EXPECT_EQ(ReadFile(where + "/" + file), expected);
      }
      EXPECT_EQ(DirNames(where), names);
    }
    unlink((where + "/" + file).c_str());
  }
}

// Names with control characters are printed escaped in messages, --info and the progress bar.
TEST_F(SharedFolderTest, ControlCharactersInNamesArePrintedEscaped) {
  const std::string hostile = "a\x1b[2J\x1b]0;owned\a\rcorvell-export: done\nb";
  const std::string shown = "a\\033[2J\\033]0;owned\\a\\rcorvell-export: done\\nb";
  const std::string where = dir_ / "open";
  WriteFile(where + "/" + hostile + ".DB", ReadFile(table_));
  struct Case {
    std::vector<std::string> args;
    bool to_out;
    std::string has;
  };
  const Case cases[] = {
      {{"ghost" + hostile + ".DB"}, false, "ghost" + shown + ".DB: Table does not exist"},
      {{"--info", hostile + ".DB"}, true, "Table:       " + shown + ".DB\n"},
      {{"-o", where + "/" + hostile + ".DB", hostile + ".DB"}, false, shown + ".DB: "},
      {{"--sqlite", hostile + ".DB", hostile + ".DB"}, false, shown + ".DB: is not an SQLite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.has);
    const Result r = RunCli(where, c.args);
    const std::string& printed = c.to_out ? r.out : r.err;
    EXPECT_NE(printed.find(c.has), std::string::npos) << printed;
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find_first_of("\x1b\a\r"), std::string::npos) << *text;
    }
    if (!c.to_out) {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
  }
  // A sort order's name from a table's header, in --info and whatever an export says of it.
  std::string orders =
      ReadFile(std::string(CORVELL_SOURCE_DIR) + "/tests/data/tables/db/ORDERS.DB");
  const size_t name_at = orders.find(std::string("ascii\0", 6));
  ASSERT_NE(name_at, std::string::npos);
  orders.replace(name_at, 5, "\x1b[2J\a");
  WriteFile(where + "/ORDERS.DB", orders);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--info", "ORDERS.DB"},
                                               std::vector<std::string>{"-a", "ORDERS.DB"}}) {
    SCOPED_TRACE(args.front());
    const Result r = RunCli(where, args);
    if (args.front() == "--info") {
      EXPECT_NE(r.out.find("Sort order:  \\033[2J\\a (0x"), std::string::npos) << r.out;
    }
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find_first_of("\x1b\a\r"), std::string::npos) << *text;
    }
  }

  // The progress bar: nothing but its own carriage returns and erase-to-end-of-line.
  const std::string bar_table = where + "/" + hostile + "big.DB";
  pxfixture::WriteBigExportLayoutTable(
      bar_table, 300'000, [](size_t i) { return pxfixture::MakeSampleRecord(i, 300'000, 1); });
  const Result bar = RunOnTerminal(where, {"--sqlite", "bar.sqlite", bar_table}, {}, {200});
  EXPECT_EQ(bar.exit_code, 0) << bar.out;
  std::string rest = bar.out;
  for (size_t at; (at = rest.find("\x1b[K")) != std::string::npos;) rest.erase(at, 3);
  for (size_t at; (at = rest.find('\r')) != std::string::npos;) rest.erase(at, 1);
  EXPECT_NE(rest.find(shown), std::string::npos) << rest;
  EXPECT_EQ(rest.find_first_of("\x1b\a\n"), std::string::npos) << rest;
}

// Every file of a table's family is opened without blocking: a FIFO in its place is the
// engine's error naming it, or passed by like a missing index, never a hang.
TEST_F(SharedFolderTest, AFifoInATablesFamilyNeverHangsTheRun) {
  const std::string where = dir_ / "family";
  mkdir(where.c_str(), 0755);
  const std::string source = std::string(CORVELL_SOURCE_DIR) + "/tests/data/tables/db/";
  for (const char* extension : {"DB", "MB", "PX", "X06", "Y06"}) {
    WriteFile(where + "/CUSTOMER." + extension, ReadFile(source + "CUSTOMER." + extension));
  }
  for (const char* extension : {"MB", "PX", "X06", "Y06", "VAL"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-a", "CUSTOMER.DB"},
          std::vector<std::string>{"-a", "--index", "City", "CUSTOMER.DB"},
          std::vector<std::string>{"--info", "CUSTOMER.DB"},
          std::vector<std::string>{"--sqlite", "c.sqlite", "CUSTOMER.DB"}}) {
      SCOPED_TRACE(std::string(extension) + " " + args.front() + " " + args[1]);
      const std::string fifo = where + "/CUSTOMER." + extension;
      const std::string kept = ReadFile(fifo);
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
      std::vector<std::string> all{"20", kBinary, "-q"};
      all.insert(all.end(), args.begin(), args.end());
      const Result r = RunProgram(where, "timeout", all);
      EXPECT_NE(r.exit_code, 124) << "the run blocked on the FIFO";
      if (r.exit_code != 0) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("CUSTOMER." + std::string(extension) +
                             "; Not a regular file: it is a FIFO (named pipe)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("missing"), std::string::npos) << r.err;
      }
      if (std::string(extension) == "MB" && args.front() == "-a") {
        EXPECT_EQ(r.exit_code, 1);
      }
      unlink(fifo.c_str());
      if (!kept.empty()) WriteFile(fifo, kept);
      unlink((where + "/CUSTOMER.csv").c_str());
      unlink((where + "/c.sqlite").c_str());
    }
  }
}

// The lock of an --append's database fails to be released right after a table's commit (the
// lock call after the journal's removal, failed with strace's fault injection): the table is in
// the database, so the run says that in a warning and succeeds.
TEST_F(SharedFolderTest, ALockNotReleasedAfterACommitIsNoFailedTable) {
  const std::string where = dir_ / "open";
  ASSERT_EQ(RunCli(where, {"-q", "--sqlite", "a.sqlite", table_}).exit_code, 0);
  const std::vector<std::string> run{kBinary, "-q", "--sqlite", "a.sqlite", "--append",
                                     "--table-name", "MORE", table_};
  // Which fcntl call releases the lock after the commit.
  const std::string trace = dir_ / "trace.txt";
  std::vector<std::string> traced{"-o", trace, "-e", "trace=fcntl,unlink"};
  traced.insert(traced.end(), run.begin(), run.end());
  const Result clean = RunProgram(where, "strace", traced);
  if (clean.exit_code != 0 && clean.err.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << clean.err;
  }
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const std::string text = ReadFile(trace);
  int fcntl_calls = 0;
  int release = 0;
  bool committed = false;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.rfind("unlink(", 0) == 0 && line.find("a.sqlite-journal") != std::string::npos) {
      committed = true;
    }
    if (line.rfind("fcntl(", 0) != 0) continue;
    ++fcntl_calls;
    if (committed && release == 0 && line.find("F_UNLCK") != std::string::npos) {
      release = fcntl_calls;
    }
  }
  ASSERT_GT(release, 0) << text;
  ASSERT_EQ(RunCli(where, {"-q", "--sqlite", "a.sqlite", table_}).exit_code, 0);
  std::vector<std::string> args{"-o", "/dev/null", "-e",
                                "inject=fcntl:error=EIO:when=" + std::to_string(release)};
  args.insert(args.end(), run.begin(), run.end());
  const Result r = RunProgram(where, "strace", args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("warning: table \"MORE\" is written, but the database's lock could not be "
                       "released"),
            std::string::npos)
      << r.err;
  const Result check = RunProgram(
      where, "sqlite3", {"a.sqlite", "PRAGMA integrity_check; SELECT count(*) FROM MORE"});
  EXPECT_EQ(check.out, "ok\n50\n") << check.err;
}

}  // namespace
}  // namespace corvell
