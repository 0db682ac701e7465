// The desktop program as a process: a normal automatic run ends with exit code 0 and a complete
// export file whatever the command line holds; the signals of a session's end take the run's
// temporary file away and end the program with exit code 0, an interrupt ends it as before, and
// an earlier export file stays untouched; without a display the program ends with exit code 1
// and one start-up error line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool HasTempFile(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".INVENT.TXT.tmp", 0) == 0) return true;
  }
  return false;
}

// Starts build/bin/corvell with `args`, after `environment` has set up the child's environment
// (on the offscreen platform by default); standard error goes to `err`.
pid_t StartProgram(const std::vector<std::string>& args, const fs::path& err,
                   const std::function<void()>& environment) {
  const std::string program = std::string(CORVELL_BIN_DIR) + "/corvell";
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const pid_t child = fork();
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    environment();
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd < 0) ::_exit(126);
    ::dup2(err_fd, 2);
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

pid_t StartAutomaticRun(const fs::path& table, const fs::path& err,
                        const std::vector<std::string>& args = {}) {
  return StartProgram(args, err, [&] { ::setenv("CORVELL_UI_AUTOEXPORT", table.c_str(), 1); });
}

// The blocked signals of each thread of a process (SigBlk of each task).
std::vector<unsigned long long> BlockedSignalsPerThread(pid_t pid) {
  std::vector<unsigned long long> masks;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
  }
  return masks;
}

unsigned long long SignalBit(int signal_number) { return 1ULL << (signal_number - 1); }

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvell-ui-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ProgramTest, AutomaticRunExportsAndEndsWithCodeZeroWhateverTheCommandLine) {
  const fs::path table = dir_ / "INVENT.DB";
  pxfixture::WriteBigExportLayoutTable(
      table.string(), 500, [](size_t i) { return pxfixture::MakeSampleRecord(i, 500, 3); });
  // Qt's own options are not taken: with them Qt would look for a platform named "bogus".
  const pid_t child =
      StartAutomaticRun(table, dir_ / "err", {"-platform", "bogus", "-qwindowtitle", "X"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir_ / "err");
  const std::string written = ReadFile(dir_ / "INVENT.TXT");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 500);
  EXPECT_FALSE(HasTempFile(dir_));
}

// Each signal is sent in the middle of a run on a table big enough to take seconds.
TEST_F(ProgramTest, SessionEndSignalsRemoveTheTemporaryFileAndEndWithCodeZero) {
  constexpr size_t kRecords = 200'000;
  const fs::path table = dir_ / "INVENT.DB";
  pxfixture::WriteBigExportLayoutTable(table.string(), kRecords, [](size_t i) {
    return pxfixture::MakeSampleRecord(i, kRecords, 3);
  });
  struct Case {
    int signal_number;
    int exit_code;  // -1: ended by the signal itself
  } const cases[] = {{SIGTERM, 0}, {SIGHUP, 0}, {SIGINT, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    { std::ofstream(dir_ / "INVENT.TXT", std::ios::binary) << "earlier export\r\n"; }
    const pid_t child = StartAutomaticRun(table, dir_ / "err");
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool running = false;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (HasTempFile(dir_)) {
        running = true;
        break;
      }
      if (waitpid(child, &status, WNOHANG) == child) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(running) << "the run was not seen under way";
    // Every thread (on a display Qt starts threads of its own; offscreen there may be none)
    // leaves these signals to the main thread's loop.
    const std::vector<unsigned long long> masks = BlockedSignalsPerThread(child);
    EXPECT_FALSE(masks.empty());
    for (unsigned long long mask : masks) {
      for (int blocked : {SIGTERM, SIGHUP, SIGINT}) EXPECT_NE(mask & SignalBit(blocked), 0u);
    }
    ASSERT_EQ(kill(child, c.signal_number), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.exit_code >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    }
    EXPECT_FALSE(HasTempFile(dir_));
    EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), "earlier export\r\n");
  }
}

TEST_F(ProgramTest, WithoutADisplayEndsWithCodeOneAndOneStartupErrorLine) {
  const std::function<void()> environments[] = {
      [] {
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
      },
      [] {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DISPLAY", ":4711", 1);  // names no server
      },
  };
  const std::regex form(
      "Application Error: Exception [A-Za-z]+ in module corvell at [0-9A-F]{8,}\\. "
      "The window system could not be started: [^\\n]*display[^\\n]*\\.\\n");
  int which = 0;
  for (const auto& environment : environments) {
    SCOPED_TRACE(which++);
    const pid_t child = StartProgram({}, dir_ / "err", environment);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string err = ReadFile(dir_ / "err");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(std::regex_match(err, form)) << err;
  }
}

}  // namespace
}  // namespace corvell
