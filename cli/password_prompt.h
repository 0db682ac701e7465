// Passwords for the command line: asked on the controlling terminal without echo, or taken from
// a password file. Never from the command line, never printed.
#pragma once

#include <string>
#include <vector>

namespace corvell {
class TSession;
}

namespace corvell::cli {

// The session's password prompt for the command line (TSession::SetPasswordPrompt).
//   - with a password file: the first call adds every password of the file to the session and
//     confirms; every later call cancels (each password is tried once, nobody is asked);
//   - otherwise: asks on /dev/tty with echo off, again after a wrong password; an empty answer,
//     the end of input, or no terminal at all cancels.
// A cancelled prompt makes the open fail with the engine's error for insufficient rights.
class PasswordPrompt {
 public:
  // Reads the password file: one password per line (a trailing CR is dropped, empty lines are
  // skipped). Returns false with `error` set when it cannot be read.
  bool LoadFile(const std::string& path, std::string& error);

  // The table that the next prompts are for (its name is shown in the prompt).
  void SetTable(const std::string& table);

  bool operator()(TSession& session);

 private:
  bool AskTerminal(TSession& session);

  bool use_file_ = false;
  bool file_given_ = false;
  std::vector<std::string> file_passwords_;
  std::string table_;
  int asked_for_table_ = 0;
};

// Restores the terminal's echo if a prompt was interrupted; async-signal-safe.
void RestoreTerminalAfterSignal();

}  // namespace corvell::cli
