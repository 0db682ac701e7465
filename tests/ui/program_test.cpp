// The desktop program as a process, driven from outside like a user on a private X server (Xvfb,
// keys and clicks through xdotool): a normal run ends with exit code 0 and a complete export file
// whatever the command line holds; the signals of a session's end take the run's temporary file
// away and end the program with exit code 0, an interrupt ends it as before, and an earlier
// export file stays untouched; without a display the program ends with exit code 1 and one
// start-up error line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Calls `done` every `interval` until it holds or `timeout` has passed; whether it held.
bool PollUntil(Clock::duration timeout, const std::function<bool()>& done,
               milliseconds interval = milliseconds(10)) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

// Waits up to `timeout` for `pid` to end; its wait status, or nothing while it still runs.
std::optional<int> WaitForEnd(pid_t pid, Clock::duration timeout) {
  int status = 0;
  std::optional<int> ended;
  PollUntil(timeout, [&] {
    if (waitpid(pid, &status, WNOHANG) == pid) ended = status;
    return ended.has_value();
  });
  return ended;
}

// Ends a child process that is still running when the test leaves, however it leaves.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // The child has been waited for.
  void Reaped() { pid_ = -1; }

 private:
  pid_t pid_;
};

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A private X server (Xvfb) for the test and xdotool to type and click on it. The server ends
// with the fixture, and with the test process should that die first.
class ProgramOnDisplayTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    xvfb_ = FindOnPath("Xvfb");
    xdotool_ = FindOnPath("xdotool");
    if (xvfb_.empty() || xdotool_.empty()) {
      GTEST_SKIP() << "Xvfb and xdotool are needed to drive the window (Debian packages xvfb and "
                      "xdotool); not found on PATH";
    }
    ASSERT_TRUE(StartServer()) << "no private X server could be started";
  }

  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      if (!WaitForEnd(server_, seconds(10))) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
      }
    }
    ProgramTest::TearDown();
  }

  // Xvfb on a display number derived from the test's pid (the next one when that is taken); it
  // writes the number to -displayfd once it accepts connections.
  bool StartServer() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string number = std::to_string(100 + ::getpid() % 20000 + attempt);
      const std::string display = ":" + number;
      if (fs::exists("/tmp/.X" + number + "-lock")) continue;
      int ready[2];
      if (::pipe2(ready, O_CLOEXEC) != 0) return false;
      const pid_t server = fork();
      if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::fcntl(ready[1], F_SETFD, 0);
        const int log_fd = ::open((dir_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        const std::string fd = std::to_string(ready[1]);
        // -noreset: the server stays as it is when its last client (a run, xdotool) goes.
        ::execl(xvfb_.c_str(), "Xvfb", display.c_str(), "-nolisten", "tcp", "-noreset", "-screen",
                "0", "1280x1024x24", "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(ready[1]);
      std::string said;
      pollfd waiting{ready[0], POLLIN, 0};
      const auto deadline = Clock::now() + seconds(20);
      while (said.find('\n') == std::string::npos && Clock::now() < deadline &&
             ::poll(&waiting, 1, 100) >= 0) {
        if ((waiting.revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[32];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<size_t>(got));
      }
      ::close(ready[0]);
      if (server > 0 && said.find('\n') != std::string::npos) {
        server_ = server;
        display_ = display;
        return true;
      }
      if (server > 0) {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
      }
    }
    return false;
  }

  // Runs xdotool with `args` on the private display; its standard output, or nothing when it
  // failed (a search that finds no window fails too).
  std::optional<std::string> Xdo(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<std::string> argv_text = {xdotool_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const pid_t child = fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::dup2(out[1], 1);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 2);
      std::vector<char*> argv;
      for (std::string& arg : argv_text) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(xdotool_.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
      ::close(out[0]);
      return std::nullopt;
    }
    ChildGuard guard(child);
    std::string said;
    pollfd reading{out[0], POLLIN, 0};
    const auto deadline = Clock::now() + seconds(20);
    while (Clock::now() < deadline && ::poll(&reading, 1, 100) >= 0) {
      if ((reading.revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[256];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    const std::optional<int> status = WaitForEnd(child, seconds(5));
    if (!status) return std::nullopt;
    guard.Reaped();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }

  // Starts the program on the private display, in the test's folder; its settings stay there.
  pid_t StartOnDisplay(const std::vector<std::string>& args = {}) {
    return StartProgram(args, dir_ / "err", [this] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    });
  }

  // The first shown window of `pid` (with the caption matching `name`, a pattern, when given)
  // once there is one; empty after the timeout.
  std::string WaitForWindow(pid_t pid, const std::string& name = {}) {
    std::vector<std::string> args = {"search", "--onlyvisible", "--pid", std::to_string(pid)};
    if (!name.empty()) args.insert(args.end(), {"--all", "--name", name});
    std::string window;
    PollUntil(seconds(30), [&] {
      const std::optional<std::string> found = Xdo(args);
      if (found && !found->empty()) window = found->substr(0, found->find('\n'));
      return !window.empty();
    });
    return window;
  }

  bool WaitForFocus(const std::string& window) {
    return PollUntil(seconds(10), [&] { return Xdo({"getwindowfocus"}) == window; });
  }

  // A click into the window's client area, below the menu bar: with no window manager the
  // window has the keyboard only after it.
  bool ClickInto(const std::string& window) {
    return Xdo({"mousemove", "--window", window, "40", "100", "click", "1"}) &&
           WaitForFocus(window);
  }

  // File > Open, the table's full path typed into the name box, Return: the export starts.
  void OpenTable(pid_t pid, const std::string& window, const fs::path& table) {
    ASSERT_TRUE(ClickInto(window)) << "the window did not take the keyboard";
    ASSERT_TRUE(Xdo({"key", "alt+f", "o"}));
    const std::string dialog = WaitForWindow(pid, "^Open$");
    ASSERT_FALSE(dialog.empty()) << "no Open dialog";
    ASSERT_TRUE(WaitForFocus(dialog)) << "the Open dialog did not take the keyboard";
    ASSERT_TRUE(Xdo({"type", "--delay", "5", table.string()}));
    ASSERT_TRUE(Xdo({"key", "Return"}));
  }

  // What the program and the server wrote, for a failure's message.
  std::string Said() {
    return "program: " + ReadFile(dir_ / "err") + "\nXvfb on " + display_ + ": " +
           ReadFile(dir_ / "xvfb.log");
  }

  std::string xvfb_, xdotool_, display_;
  pid_t server_ = -1;
};

TEST_F(ProgramOnDisplayTest, ExportsThroughTheWindowAndEndsWithCodeZeroWhateverTheCommandLine) {
  const fs::path table = dir_ / "INVENT.DB";
  pxfixture::WriteBigExportLayoutTable(
      table.string(), 500, [](size_t i) { return pxfixture::MakeSampleRecord(i, 500, 3); });
  // Qt's own options are not taken: with them Qt would look for a platform named "bogus" and
  // caption the window "X".
  const pid_t child = StartOnDisplay({"-platform", "bogus", "-qwindowtitle", "X"});
  ASSERT_GT(child, 0);
  ChildGuard guard(child);
  const std::string window = WaitForWindow(child);
  ASSERT_FALSE(window.empty()) << "no window shown: " << Said();
  OpenTable(child, window, table);
  if (HasFatalFailure()) return;
  const bool complete = PollUntil(seconds(60), [&] {
    const std::string written = ReadFile(dir_ / "INVENT.TXT");
    return !HasTempFile(dir_) && std::count(written.begin(), written.end(), '\n') == 500;
  });
  ASSERT_TRUE(complete) << "no complete export file: " << Said();
  EXPECT_EQ(Xdo({"getwindowname", window}), "Corvell");
  // File > Exit.
  ASSERT_TRUE(ClickInto(window));
  ASSERT_TRUE(Xdo({"key", "alt+f", "x"}));
  const std::optional<int> status = WaitForEnd(child, seconds(30));
  ASSERT_TRUE(status) << "File > Exit did not end the program";
  guard.Reaped();
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << ReadFile(dir_ / "err");
}

// Each signal is sent in the middle of a run on a table big enough that the run is still under
// way when its temporary file is seen.
TEST_F(ProgramOnDisplayTest, SessionEndSignalsRemoveTheTemporaryFileAndEndWithCodeZero) {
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
    const pid_t child = StartOnDisplay();
    ASSERT_GT(child, 0);
    ChildGuard guard(child);
    const std::string window = WaitForWindow(child);
    ASSERT_FALSE(window.empty()) << "no window shown: " << Said();
    OpenTable(child, window, table);
    if (HasFatalFailure()) return;
    bool running = false;
    int status = 0;
    PollUntil(
        seconds(60),
        [&] {
          running = HasTempFile(dir_);
          return running || waitpid(child, &status, WNOHANG) == child;
        },
        milliseconds(1));
    ASSERT_TRUE(running) << "the run was not seen under way: " << Said();
    // Every thread (on a display Qt reads the X connection on a thread of its own) leaves these
    // signals to the main thread's loop.
    const std::vector<unsigned long long> masks = BlockedSignalsPerThread(child);
    EXPECT_GT(masks.size(), 1u);
    for (unsigned long long mask : masks) {
      for (int blocked : {SIGTERM, SIGHUP, SIGINT}) EXPECT_NE(mask & SignalBit(blocked), 0u);
    }
    ASSERT_EQ(kill(child, c.signal_number), 0);
    const std::optional<int> ended = WaitForEnd(child, seconds(30));
    ASSERT_TRUE(ended) << "the signal did not end the program";
    guard.Reaped();
    status = *ended;
    if (c.exit_code >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    }
    EXPECT_FALSE(HasTempFile(dir_));
    EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), "earlier export\r\n");
  }
}

// Without a window manager nothing gives the keyboard back to the main window when a dialog or
// a box closes; the program does it itself. After the one click that gives the window the
// keyboard at start, every step below goes by keys alone: the Open dialog cancelled, a table
// that does not exist (error box), a protected table whose password prompt is cancelled
// (error box), and a real export; then File > Exit.
TEST_F(ProgramOnDisplayTest, KeyboardComesBackToTheWindowAfterEveryDialogAndBox) {
  const fs::path table = dir_ / "INVENT.DB";
  std::vector<pxfixture::ExportRecord> rows;
  for (size_t i = 0; i < 30; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, 30, 4));
  pxfixture::WriteExportLayoutTable(table.string(), rows);
  pxfixture::ExportTableOptions locked;
  locked.password = "geheim";
  pxfixture::WriteExportLayoutTable((dir_ / "SECRET.DB").string(), rows, locked);

  const pid_t child = StartOnDisplay();
  ASSERT_GT(child, 0);
  ChildGuard guard(child);
  const std::string window = WaitForWindow(child);
  ASSERT_FALSE(window.empty()) << "no window shown: " << Said();
  ASSERT_TRUE(ClickInto(window)) << "the window did not take the keyboard";

  // Opens the dialog by keys and types `typed` (nothing: Escape) into it.
  auto open_and_answer = [&](const std::string& typed) {
    ASSERT_TRUE(Xdo({"key", "alt+f", "o"}));
    const std::string dialog = WaitForWindow(child, "^Open$");
    ASSERT_FALSE(dialog.empty()) << "no Open dialog";
    ASSERT_TRUE(WaitForFocus(dialog)) << "the Open dialog did not take the keyboard";
    if (typed.empty()) {
      ASSERT_TRUE(Xdo({"key", "Escape"}));
      return;
    }
    ASSERT_TRUE(Xdo({"type", "--delay", "5", typed}));
    ASSERT_TRUE(Xdo({"key", "Return"}));
  };
  // Waits for a window captioned exactly `caption` to hold the keyboard, then presses `key`.
  auto answer_box = [&](const std::string& caption, const std::string& key) {
    std::string box;
    ASSERT_TRUE(PollUntil(seconds(20), [&] {
      const std::optional<std::string> focused = Xdo({"getwindowfocus"});
      if (!focused || *focused == window) return false;
      box = *focused;
      return Xdo({"getwindowname", box}) == caption;
    })) << "no \"" << caption << "\" window took the keyboard: " << Said();
    ASSERT_TRUE(Xdo({"key", key}));
  };

  {
    SCOPED_TRACE("Open cancelled");
    open_and_answer("");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitForFocus(window));
  }
  {
    SCOPED_TRACE("a table that does not exist");
    open_and_answer((dir_ / "NOWHERE.DB").string());
    if (HasFatalFailure()) return;
    answer_box("corvell", "Return");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitForFocus(window));
  }
  {
    SCOPED_TRACE("password prompt cancelled");
    open_and_answer((dir_ / "SECRET.DB").string());
    if (HasFatalFailure()) return;
    answer_box("Enter password", "Escape");
    if (HasFatalFailure()) return;
    answer_box("corvell", "Return");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitForFocus(window));
    EXPECT_FALSE(fs::exists(dir_ / "SECRET.TXT"));
  }
  {
    SCOPED_TRACE("export");
    open_and_answer(table.string());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PollUntil(seconds(30), [&] {
      const std::string written = ReadFile(dir_ / "INVENT.TXT");
      return !HasTempFile(dir_) && std::count(written.begin(), written.end(), '\n') == 30;
    })) << Said();
    EXPECT_TRUE(WaitForFocus(window));
  }
  ASSERT_TRUE(Xdo({"key", "alt+f", "x"}));
  const std::optional<int> status = WaitForEnd(child, seconds(30));
  ASSERT_TRUE(status) << "File > Exit by keys did not end the program: " << Said();
  guard.Reaped();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The names of the export files in `dir`.
std::vector<std::string> ExportFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TXT") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A table typed in other letter case than its file's name is exported under the file's name:
// "invent" (the dialog adds ".db") opens INVENT.DB and writes INVENT.TXT, no second file beside.
TEST_F(ProgramOnDisplayTest, TableTypedInOtherCaseExportsUnderTheNameOfItsFile) {
  std::vector<pxfixture::ExportRecord> rows;
  for (size_t i = 0; i < 20; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, 20, 6));
  pxfixture::WriteExportLayoutTable((dir_ / "INVENT.DB").string(), rows);
  const pid_t child = StartOnDisplay();
  ASSERT_GT(child, 0);
  ChildGuard guard(child);
  const std::string window = WaitForWindow(child);
  ASSERT_FALSE(window.empty()) << "no window shown: " << Said();
  OpenTable(child, window, dir_ / "invent");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PollUntil(seconds(30), [&] {
    const std::string written = ReadFile(dir_ / "INVENT.TXT");
    return !HasTempFile(dir_) && std::count(written.begin(), written.end(), '\n') == 20;
  })) << Said();
  EXPECT_EQ(ExportFiles(dir_), std::vector<std::string>{"INVENT.TXT"});
}

// A full path of an existing table typed into the name box after a mouse step in the dialog's
// list, then one Return: the dialog confirms it and the export runs. Steps: a click on a folder
// row; a double click that enters the folder.
TEST_F(ProgramOnDisplayTest, FullPathTypedAfterAMouseStepOpensOnTheFirstReturn) {
  std::vector<pxfixture::ExportRecord> rows;
  for (size_t i = 0; i < 20; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, 20, 8));
  const fs::path table = dir_ / "INVENT.DB";
  pxfixture::WriteExportLayoutTable(table.string(), rows);
  fs::create_directories(dir_ / "aaa");  // the list's first row
  std::ofstream(dir_ / "aaa" / "OTHER.DB") << "x";
  const pid_t child = StartOnDisplay();
  ASSERT_GT(child, 0);
  ChildGuard guard(child);
  const std::string window = WaitForWindow(child);
  ASSERT_FALSE(window.empty()) << "no window shown: " << Said();
  ASSERT_TRUE(ClickInto(window));
  struct Step {
    const char* what;
    const char* clicks;  // on the list's first row
  } const steps[] = {{"a click on a folder", "1"}, {"a double click into a folder", "2"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove(dir_ / "INVENT.TXT");
    ASSERT_TRUE(WaitForFocus(window));
    ASSERT_TRUE(Xdo({"key", "alt+f", "o"}));
    const std::string dialog = WaitForWindow(child, "^Open$");
    ASSERT_FALSE(dialog.empty()) << "no Open dialog";
    ASSERT_TRUE(WaitForFocus(dialog));
    // The dialog's layout: the list's first row 70 pixels below its top, the name box 54 pixels
    // above its bottom (Qt's own dialog at its default size).
    const std::optional<std::string> size = Xdo({"getwindowgeometry", "--shell", dialog});
    ASSERT_TRUE(size);
    const std::smatch found = [&] {
      std::smatch match;
      std::regex_search(*size, match, std::regex("HEIGHT=([0-9]+)"));
      return match;
    }();
    ASSERT_FALSE(found.empty()) << *size;
    const int height = std::stoi(found[1]);
    // Lets the dialog list its folder, as a user looks before clicking.
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_TRUE(Xdo({"mousemove", "--window", dialog, "150", "70", "click", "--repeat",
                     step.clicks, "--delay", "80", "1"}));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(Xdo({"mousemove", "--window", dialog, "290", std::to_string(height - 54), "click",
                     "1"}));
    ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
    ASSERT_TRUE(Xdo({"type", "--delay", "5", table.string()}));
    ASSERT_TRUE(Xdo({"key", "Return"}));
    ASSERT_TRUE(PollUntil(seconds(30), [&] {
      const std::string written = ReadFile(dir_ / "INVENT.TXT");
      return !HasTempFile(dir_) && std::count(written.begin(), written.end(), '\n') == 20;
    })) << "one Return did not open the table: " << Said();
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
