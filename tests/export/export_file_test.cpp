// The export file writer: failure texts, quoting, the temporary file and its replacement rules,
// permission failures, a full disk and removal of the temporary file on a signal.
#include "export/export_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "export/temp_file_cleanup.h"
#include "tests/export/export_test_util.h"

namespace corvell {
namespace {

using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::RunInChild;
using testing_util::ScratchDir;
using testing_util::WriteFile;

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

void WriteExport(const std::string& path, const std::string& bytes) {
  ExportFile file(path);
  file.Append(bytes);
  file.Commit();
}

// Becomes root of a new user namespace, mapped onto the caller's user and group.
bool EnterUserNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) return false;
  WriteFile("/proc/self/setgroups", "deny");
  WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  return geteuid() == 0;
}

// The code and message of the failure that `body` raises, "none" when it raises none.
std::string FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EInOutError& e) {
    return std::to_string(e.ErrorCode()) + " " + e.Message();
  }
  return "none";
}

TEST(InOutErrorTest, MapsErrnoValuesOntoTheFailureTexts) {
  struct Case {
    int error_number;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {ENOENT, 2, "File not found"},
      {ENOTDIR, 2, "File not found"},
      {ENAMETOOLONG, 3, "Invalid filename"},
      {EINVAL, 3, "Invalid filename"},
      {EISDIR, 5, "File access denied"},
      {EMFILE, 4, "Too many open files"},
      {ENFILE, 4, "Too many open files"},
      {EACCES, 5, "File access denied"},
      {EPERM, 5, "File access denied"},
      {EROFS, 5, "File access denied"},
      {ENOSPC, 101, "Disk full"},
      {EDQUOT, 101, "Disk full"},
      // A write past the file size limit (ulimit -f) is a full disk to the user.
      {EFBIG, 101, "Disk full (the file size limit is reached)"},
      // Numbers that are codes of the table with another meaning take a Windows code.
      {EIO, 1117, "I/O error 1117"},
      {ENETDOWN, 10050, "I/O error 10050"},
      {ENETUNREACH, 10051, "I/O error 10051"},
      // Others keep their own number.
      {EBUSY, EBUSY, "I/O error 16"},
      {EXDEV, EXDEV, "I/O error 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_number);
    const EInOutError e = InOutErrorFromErrno(c.error_number);
    EXPECT_EQ(e.ClassName(), "EInOutError");
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.Message(), c.message);
  }
  // Code and text agree for every errno value: a code of the table's rows comes only from a
  // value of the same meaning.
  const std::map<int, std::vector<int>> same_meaning = {
      {2, {ENOENT, ENOTDIR}},  {3, {ENAMETOOLONG, EINVAL}},
      {4, {EMFILE, ENFILE}},   {5, {EACCES, EPERM, EROFS, EISDIR}},
      {101, {ENOSPC, EDQUOT, EFBIG}},
  };
  for (int error_number = 1; error_number < 256; ++error_number) {
    const int code = InOutErrorFromErrno(error_number).ErrorCode();
    if (code == 100 || code == 106) ADD_FAILURE() << error_number << " gives " << code;
    const auto row = same_meaning.find(code);
    if (row == same_meaning.end()) continue;
    EXPECT_NE(std::find(row->second.begin(), row->second.end(), error_number), row->second.end())
        << error_number << " gives " << code;
  }
  EXPECT_EQ(InOutErrorText(100), "Read beyond end of file");
  EXPECT_EQ(InOutErrorText(106), "Invalid numeric input");
  EXPECT_EQ(InOutErrorText(32), "I/O error 32");
}

TEST(QuotingTest, QuotesOnlyValuesThatWouldBreakAColumn) {
  struct Case {
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"", ""},           {"plain", "plain"},           {"in \"the\" middle", "in \"the\" middle"},
      {"a,b", "\"a,b\""}, {"cr\rlf\n", "\"cr\rlf\n\""}, {"\"lead", "\"\"\"lead\""},
      {"\"", "\"\"\"\""}, {"1,5", "\"1,5\""},           {"x,\"y\"", "\"x,\"\"y\"\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out = "<";
    AppendQuoted(out, c.value);
    EXPECT_EQ(out, std::string("<") + c.written);
  }
}

TEST(ExportFileTest, ReplacesTheFileOnlyOnCommit) {
  ScratchDir dir;
  const std::string path = dir / "INVENT.TXT";
  WriteFile(path, "old");
  chmod(path.c_str(), 0640);
  {
    ExportFile file(path);
    file.Append(std::string(3 * ExportFile::kBufferSize + 5, 'x'));  // several buffers
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(DirNames(dir.Path()).size(), 2u);  // the temporary file
    ASSERT_NE(RegisteredTempFile(), nullptr);
    file.Commit();
  }
  EXPECT_EQ(ReadFile(path), std::string(3 * ExportFile::kBufferSize + 5, 'x'));
  EXPECT_EQ(Mode(path), 0640u);  // the replaced file's permission bits
  EXPECT_EQ(DirNames(dir.Path()), std::vector<std::string>{"INVENT.TXT"});
  EXPECT_EQ(RegisteredTempFile(), nullptr);

  {
    ExportFile file(path);
    file.Append("never committed");
  }
  EXPECT_EQ(ReadFile(path).size(), 3 * ExportFile::kBufferSize + 5);
  EXPECT_EQ(DirNames(dir.Path()), std::vector<std::string>{"INVENT.TXT"});
  EXPECT_EQ(RegisteredTempFile(), nullptr);
}

TEST(ExportFileTest, NewFileTakesTheUmask) {
  ScratchDir dir;
  const mode_t saved = umask(027);
  WriteExport(dir / "NEW.TXT", "a\r\n");
  umask(saved);
  EXPECT_EQ(Mode(dir / "NEW.TXT"), 0640u);
  EXPECT_EQ(ReadFile(dir / "NEW.TXT"), "a\r\n");
}

TEST(ExportFileTest, WritesThroughASymbolicLink) {
  ScratchDir dir;
  mkdir((dir / "real").c_str(), 0777);
  WriteFile(dir / "real/data.txt", "old");
  ASSERT_EQ(symlink("real/data.txt", (dir / "INVENT.TXT").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/../real/new.txt", (dir / "DANGLING.TXT").c_str()), 0);
  mkdir((dir / "nowhere").c_str(), 0777);
  WriteExport(dir / "INVENT.TXT", "new");
  WriteExport(dir / "DANGLING.TXT", "made");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "INVENT.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir / "real/data.txt"), "new");
  EXPECT_EQ(ReadFile(dir / "real/new.txt"), "made");
  EXPECT_EQ(DirNames(dir / "real"), (std::vector<std::string>{"data.txt", "new.txt"}));
}

TEST(ExportFileTest, PermissionFailuresStopBeforeAnythingChanges) {
  ScratchDir dir;
  struct Case {
    const char* name;
    mode_t dir_mode;
    bool existing;
    mode_t file_mode;
    const char* failure;        // "%" stands for the export file's path
    const char* content_after;  // nullptr: no file
  };
  const Case cases[] = {
      {"read-only export file", 0777, true, 0444,
       "5 File access denied: the earlier file % is read-only; it is kept", "old"},
      {"unwritable directory", 0555, false, 0, "5 File access denied", nullptr},
      // Written in the temporary folder and copied over at the end.
      {"unwritable directory, writable file", 0555, true, 0666, "none", "new"},
      {"unwritable directory, read-only file", 0555, true, 0444,
       "5 File access denied: the earlier file % is read-only; it is kept", "old"},
      {"unreachable directory", 0000, false, 0, "5 File access denied", nullptr},
  };
  const std::string temp_folder = dir / "tmp";
  mkdir(temp_folder.c_str(), 0777);
  chmod(temp_folder.c_str(), 0777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = dir / c.name;
    const std::string path = sub + "/INVENT.TXT";
    mkdir(sub.c_str(), 0777);
    if (c.existing) {
      WriteFile(path, "old");
      chmod(path.c_str(), c.file_mode);
    }
    chmod(sub.c_str(), c.dir_mode);
    const int status = RunInChild(
        [&] {
          if (geteuid() == 0) return 97;  // could not drop root's rights
          setenv("TMPDIR", temp_folder.c_str(), 1);
          std::string expected = c.failure;
          if (const size_t at = expected.find('%'); at != std::string::npos) {
            expected.replace(at, 1, path);
          }
          return FailureOf([&] { WriteExport(path, "new"); }) == expected ? 0 : 1;
        },
        /*unprivileged=*/true);
    if (status == 97) GTEST_SKIP() << "cannot run a child without root's rights";
    EXPECT_EQ(status, 0) << "expected " << c.failure;
    chmod(sub.c_str(), 0777);
    if (c.content_after) {
      EXPECT_EQ(ReadFile(path), c.content_after);
      EXPECT_EQ(DirNames(sub), std::vector<std::string>{"INVENT.TXT"});
      EXPECT_EQ(Mode(path), c.file_mode);
    } else {
      EXPECT_TRUE(DirNames(sub).empty());
    }
    EXPECT_TRUE(DirNames(temp_folder).empty());
  }
}

TEST(ExportFileTest, AFileWithoutWriteBitsIsReadOnlyForRootToo) {
  ScratchDir dir;
  const std::string path = dir / "INVENT.TXT";
  for (const mode_t mode : {mode_t{0444}, mode_t{0400}, mode_t{0555}, mode_t{0000}}) {
    SCOPED_TRACE(mode);
    WriteFile(path, "old");
    chmod(path.c_str(), mode);
    EXPECT_EQ(FailureOf([&] { WriteExport(path, "new"); }),
              "5 File access denied: the earlier file " + path + " is read-only; it is kept");
    chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(DirNames(dir.Path()), std::vector<std::string>{"INVENT.TXT"});
  }
  // One write bit is enough for whoever may use it.
  chmod(path.c_str(), 0200);
  if (geteuid() == 0) {
    EXPECT_EQ(FailureOf([&] { WriteExport(path, "new"); }), "none");
    chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadFile(path), "new");
  }
}

TEST(ExportFileTest, RemovesTemporaryFilesThatNoLiveRunHolds) {
  ScratchDir dir;
  const std::string path = dir / "INVENT.TXT";
  WriteFile(path, "old");
  WriteFile(dir / ".INVENT.TXT.tmpAbC123", "left by a killed run");
  WriteFile(dir / ".INVENT.TXT.tmpLocked", "a live run's");
  WriteFile(dir / ".OTHER.TXT.tmpAbC123", "another export's");
  WriteFile(dir / ".INVENT.TXT.tmpAbC12", "not of the pattern");
  const int held = open((dir / ".INVENT.TXT.tmpLocked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  {
    ExportFile file(path);
    // The run holds its own temporary file locked: a second run leaves it alone.
    ExportFile second(dir / "INVENT.TXT");
    EXPECT_EQ(DirNames(dir.Path()).size(), 6u);
    second.Append("second");
    second.Commit();
    file.Append("first");
    file.Commit();
  }
  close(held);
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(DirNames(dir.Path()),
            (std::vector<std::string>{".INVENT.TXT.tmpAbC12", ".INVENT.TXT.tmpLocked",
                                      ".OTHER.TXT.tmpAbC123", "INVENT.TXT"}));
}

TEST(ExportFileTest, NameFailures) {
  ScratchDir dir;
  mkdir((dir / "A.TXT").c_str(), 0777);
  EXPECT_EQ(FailureOf([&] { WriteExport(dir / "A.TXT", "x"); }),
            "5 File access denied: " + dir / "A.TXT" + " is a folder; nothing is written to it");
  EXPECT_EQ(FailureOf([&] { WriteExport(dir / "missing/A.TXT", "x"); }), "2 File not found");
  EXPECT_EQ(FailureOf([&] { WriteExport(dir / std::string(300, 'n'), "x"); }),
            "3 Invalid filename");
  ASSERT_EQ(symlink("LOOP.TXT", (dir / "LOOP.TXT").c_str()), 0);
  EXPECT_EQ(FailureOf([&] { WriteExport(dir / "LOOP.TXT", "x"); }), "40 I/O error 40");
}

TEST(ExportFileTest, DiskFullKeepsTheEarlierFile) {
  ScratchDir dir;
  const std::string mount_point = dir / "small";
  mkdir(mount_point.c_str(), 0777);
  const int status = RunInChild(
      [&] {
        // A private mount namespace (in a user namespace when not root) with a 64 KiB tmpfs.
        if (geteuid() != 0 && !EnterUserNamespace()) return 97;
        if (unshare(CLONE_NEWNS) != 0) return 97;
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 97;
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) return 97;
        const std::string path = mount_point + "/INVENT.TXT";
        WriteFile(path, "earlier");
        const std::string failure =
            FailureOf([&] { WriteExport(path, std::string(1 << 20, 'x')); });
        if (failure != "101 Disk full") return 1;
        if (ReadFile(path) != "earlier") return 2;
        if (DirNames(mount_point) != std::vector<std::string>{"INVENT.TXT"}) return 3;
        return 0;
      },
      /*unprivileged=*/false);
  if (status == 97) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_EQ(status, 0);
}

TEST(ExportFileTest, SignalRemovesTheTemporaryFile) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    const std::string path = dir / "INVENT.TXT";
    WriteFile(path, "earlier");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(signal_number, SIG_DFL);
      InstallTempFileCleanupHandlers();
      ExportFile file(path);
      file.Append(std::string(100000, 'x'));
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(DirNames(dir.Path()).size(), 2u);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(DirNames(dir.Path()), std::vector<std::string>{"INVENT.TXT"});
    EXPECT_EQ(ReadFile(path), "earlier");
  }
}

}  // namespace
}  // namespace corvell
