#include "cli/password_prompt.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/console.h"
#include "tableaccess/ttable.h"

namespace corvell::cli {
namespace {

void Wipe(std::string& secret) {
  platform::WipeMemory(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

void RestoreTerminalAfterSignal() { platform::RestoreEchoAfterSignal(); }

bool PasswordPrompt::LoadFile(const std::string& path, std::string& error) {
  const std::u8string utf8_path(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(utf8_path), std::ios::binary);
  if (!in) {
    error = std::string("cannot read the password file: ") + std::strerror(errno);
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
  std::string prompt = asked_for_table_ > 0 ? "Wrong password. " : "";
  prompt += "Password for " + table_ + ": ";
  ++asked_for_table_;
  std::string password;
  const bool got = platform::AskWithoutEcho(prompt, &password);
  if (!got || password.empty()) {
    Wipe(password);
    return false;
  }
  session.AddPassword(password);
  Wipe(password);
  return true;
}

}  // namespace corvell::cli
