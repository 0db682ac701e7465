#include "cli/password_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tableaccess/ttable.h"

namespace corvell::cli {
namespace {

// The terminal state to put back when a signal ends the process during a prompt.
termios g_saved_terminal{};
volatile sig_atomic_t g_terminal_fd = -1;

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

void Wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

void RestoreTerminalAfterSignal() {
  const int fd = g_terminal_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_terminal);
}

bool PasswordPrompt::LoadFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot read the password file: ") + strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) file_passwords_.push_back(line);
    Wipe(line);
  }
  if (in.bad()) {
    error = "cannot read the password file";
    return false;
  }
  use_file_ = true;
  return true;
}

void PasswordPrompt::SetTable(const std::string& table) {
  table_ = table;
  asked_for_table_ = 0;
}

bool PasswordPrompt::operator()(TSession& session) {
  if (use_file_) {
    if (file_given_) return false;
    file_given_ = true;
    for (std::string& password : file_passwords_) {
      session.AddPassword(password);
      Wipe(password);
    }
    file_passwords_.clear();
    return true;
  }
  return AskTerminal(session);
}

bool PasswordPrompt::AskTerminal(TSession& session) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios saved{};
  const bool is_terminal = tcgetattr(fd, &saved) == 0;
  std::string prompt = asked_for_table_ > 0 ? "Wrong password. " : "";
  prompt += "Password for " + table_ + ": ";
  ++asked_for_table_;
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
  std::string password;
  const bool got = ReadLine(fd, password);
  if (is_terminal) {
    tcsetattr(fd, TCSANOW, &saved);
    g_terminal_fd = -1;
  }
  WriteAll(fd, "\n");
  close(fd);
  if (!got || password.empty()) {
    Wipe(password);
    return false;
  }
  session.AddPassword(password);
  Wipe(password);
  return true;
}

}  // namespace corvell::cli
