#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace corvell::platform {
namespace {

// The terminal state to put back when a signal ends the process during a prompt.
termios g_saved_terminal{};
volatile sig_atomic_t g_terminal_fd = -1;

// Set by SIGWINCH (and at the start): the terminal's width is to be asked again.
volatile sig_atomic_t g_size_changed = 1;

extern "C" void OnWindowChange(int) { g_size_changed = 1; }

void InstallWindowChangeHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnWindowChange;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t size = text.size();
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Reads one line from `fd` into `line` (without its line end). False at the end of input with
// nothing read.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (;;) {
    char c;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return !line.empty();
    if (c == '\n' || c == '\r') return true;
    line += c;
  }
}

}  // namespace

void WriteText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

bool ClearsLineByEscape() { return true; }

void ClearLineAfterSignal(std::FILE* stream, int /*width*/) {
  static constexpr char kClear[] = "\r\x1b[K";
  const ssize_t written = ::write(::fileno(stream), kClear, sizeof(kClear) - 1);
  static_cast<void>(written);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool IsQuotingSlip(const std::string& /*argument*/) { return false; }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  static int columns = 0;
  InstallWindowChangeHandler();
  if (g_size_changed != 0) {
    g_size_changed = 0;
    winsize size{};
    columns = ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
  }
  return columns;
}

bool AskWithoutEcho(const std::string& prompt, std::string* answer) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios saved{};
  const bool is_terminal = tcgetattr(fd, &saved) == 0;
  // Echo goes off before the prompt shows, so that nothing typed after it is ever echoed.
  if (is_terminal) {
    g_saved_terminal = saved;
    g_terminal_fd = fd;
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  WriteAll(fd, prompt);
  const bool got = ReadLine(fd, *answer);
  if (is_terminal) {
    tcsetattr(fd, TCSANOW, &saved);
    g_terminal_fd = -1;
  }
  WriteAll(fd, "\n");
  close(fd);
  return got;
}

void RestoreEchoAfterSignal() {
  const int fd = g_terminal_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_terminal);
}

void WipeMemory(void* data, size_t size) { explicit_bzero(data, size); }

}  // namespace corvell::platform
