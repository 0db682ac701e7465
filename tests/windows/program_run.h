// Runs a program of the Windows build the way a user does, and reads back what it wrote.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvell::test {

struct ProgramRun {
  DWORD exit_code = 0;
  std::string out;     // standard output
  std::string errors;  // standard error
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `command` (a whole command line, the program's path first) in `folder`, its standard
// output and error into files there (stdout.txt, stderr.txt), and waits for it.
inline ProgramRun RunInFolder(const std::filesystem::path& folder, std::wstring command) {
  const std::filesystem::path out_file = folder / "stdout.txt";
  const std::filesystem::path err_file = folder / "stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ProgramRun run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    CloseHandle(out);
    CloseHandle(err);
    run.exit_code = 999;
    return run;
  }
  WaitForSingleObject(process.hProcess, 120000);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(out);
  CloseHandle(err);
  run.out = ReadAll(out_file);
  run.errors = ReadAll(err_file);
  return run;
}

// The path of corvell-export.exe, quoted for a command line.
inline std::wstring QuotedExporter() {
  return L"\"" + (std::filesystem::path(CORVELL_BIN_DIR) / "corvell-export.exe").wstring() + L"\"";
}

}  // namespace corvell::test
