// Running the built corvell-export from the tests: without a terminal (a new session, standard
// input from /dev/null) or on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/export/export_test_util.h"

namespace corvell::cli_test {

using testing_util::ReadFile;

inline const std::string kBinary = std::string(CORVELL_BIN_DIR) + "/corvell-export";

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::vector<char*> Argv(std::vector<std::string>& args,
                                const std::string& program = kBinary) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

inline int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `program` (found on PATH when it holds no "/") in `cwd` in a session of its own (no
// controlling terminal), with standard input from /dev/null and standard output and error
// captured; `env` ("NAME=value") is added to the environment; `unprivileged` drops to user and
// group 65534 first when running as root.
inline Result RunProgram(const std::string& cwd, const std::string& program,
                         std::vector<std::string> args, std::vector<std::string> env = {},
                         bool unprivileged = false) {
  const std::string out_path = cwd + "/.stdout";
  const std::string err_path = cwd + "/.stderr";
  std::vector<char*> argv = Argv(args, program);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    for (std::string& entry : env) putenv(entry.data());
    if (unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(testing_util::kNobody) != 0 ||
          setuid(testing_util::kNobody) != 0) {
        _exit(119);
      }
    }
    if (chdir(cwd.c_str()) != 0) _exit(120);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[0], argv.data());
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

// Runs the built corvell-export as RunProgram does.
inline Result RunCli(const std::string& cwd, std::vector<std::string> args,
                     std::vector<std::string> env = {}, bool unprivileged = false) {
  return RunProgram(cwd, kBinary, std::move(args), std::move(env), unprivileged);
}

// The size of a pseudo-terminal: columns at the start and, when `resize_to` is not 0, the width
// it is changed to (with SIGWINCH) once the output first holds `resize_after`.
struct TerminalSize {
  unsigned short columns = 0;  // 0: the terminal tells no size
  unsigned short resize_to = 0;
  std::string resize_after{};
};

// Runs the binary on a pseudo-terminal (its controlling terminal and all three standard
// streams). Each time the output so far contains the next prompt of `answers`, the answer is
// typed. Returns everything the terminal showed.
inline Result RunOnTerminal(const std::string& cwd, std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::string>> answers = {},
                            const TerminalSize& size = {}) {
  std::vector<char*> argv = Argv(args);
  int master = -1;
  winsize window{};
  window.ws_row = 24;
  window.ws_col = size.columns;
  const pid_t pid = forkpty(&master, nullptr, nullptr, size.columns > 0 ? &window : nullptr);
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
    if (size.resize_to > 0 && window.ws_col != size.resize_to &&
        result.out.find(size.resize_after) != std::string::npos) {
      window.ws_col = size.resize_to;
      ioctl(master, TIOCSWINSZ, &window);
    }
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

}  // namespace corvell::cli_test
