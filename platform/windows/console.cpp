/*
 * Console input and output for Windows. Text goes to a console as UTF-16 through WriteConsoleW,
 * and to a redirected stream as the UTF-8 bytes given. The command line is parsed again in UTF-16
 * and handed on as UTF-8. A prompt reads the console directly with echo off. While it runs,
 * AskWithoutEcho publishes the input handle and its earlier mode in the two atomics, and
 * RestoreEchoAfterSignal reads them from a console event's thread to put echo back.
 */
#include "platform/console.h"

// windows.h (through wide.h) comes before the headers that build on it.
#include "platform/windows/wide.h"

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>

namespace corvell::platform {
namespace {

// The console input handle and its mode to put back when a console event ends the process
// during a prompt.
std::atomic<HANDLE> g_prompt_input{INVALID_HANDLE_VALUE};
std::atomic<DWORD> g_saved_mode{0};

// The stream's C runtime descriptor, mapped to the Windows handle behind it.
HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

void WriteText(std::FILE* stream, std::string_view text) {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  // A redirected stream has no console mode, so its bytes pass through unconverted.
  if (!GetConsoleMode(handle, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::fflush(stream);  // what went through the C library before comes first
  const std::wstring wide = Wide(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    // At most 8192 UTF-16 units go in each call, so 20000 units go as 8192, 8192 and 3616. The
    // loop advances by what was written and stops on failure or a zero count instead of spinning.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) {
      break;
    }
    done += written;
  }
}

bool ClearsLineByEscape() { return false; }

void ClearLineAfterSignal(std::FILE* stream, int width) {
  // Runs on the console event's own thread: a fixed buffer, no allocation.
  static wchar_t line[1024];
  // The width is clamped so a carriage return, the spaces and a closing return fit the 1024-entry
  // buffer: 1020 spaces make 1022 characters, and a negative width writes just the two returns.
  const int spaces = width < 0 ? 0 : width > 1020 ? 1020 : width;
  int at = 0;
  line[at++] = L'\r';
  for (int i = 0; i < spaces; ++i) line[at++] = L' ';
  line[at++] = L'\r';
  DWORD written = 0;
  WriteConsoleW(HandleOf(stream), line, static_cast<DWORD>(at), &written, nullptr);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The argv split by the C runtime is used only when the wide parse fails.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    // The program name at index 0 is never rewritten; any later "/?" becomes "--help".
    arguments.push_back(i > 0 && std::wstring_view(wide[i]) == L"/?" ? "--help" : Narrow(wide[i]));
  }
  LocalFree(wide);
  return arguments;
}

bool IsQuotingSlip(const std::string& argument) {
  return argument.find('"') != std::string::npos;
}

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  // This is the visible window's width, not the buffer's: Left 0 and Right 119 give 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool AskWithoutEcho(const std::string& prompt, std::string* answer) {
  // CONIN$ and CONOUT$ reach the console even when standard input or output are redirected.
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  DWORD saved = 0;
  const bool is_console = GetConsoleMode(input, &saved) != 0;
  if (is_console) {
    // The mode is stored before the handle, so a console event that sees the handle also finds the
    // mode to restore.
    g_saved_mode = saved;
    g_prompt_input = input;
    // Line input and processed input stay on, so Enter ends the line and Ctrl+C still raises a
    // console event.
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  }
  const std::wstring wide_prompt = Wide(prompt);
  DWORD written = 0;
  if (output != INVALID_HANDLE_VALUE) {
    WriteConsoleW(output, wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()), &written,
                  nullptr);
  }
  std::wstring line;
  bool got = false;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0) break;
    if (c == L'\r' || c == L'\n') {
      got = true;
      break;
    }
    line += c;
  }
  if (is_console) {
    SetConsoleMode(input, saved);
    // The handle is cleared only after the mode is back, so a later event does not touch it.
    g_prompt_input = INVALID_HANDLE_VALUE;
  }
  if (output != INVALID_HANDLE_VALUE) {
    WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
    CloseHandle(output);
  }
  CloseHandle(input);
  *answer = Narrow(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  // Returns true when Enter ended the line, even an empty one, or when input ended after some
  // text. Returns false when nothing was read.
  return got || !answer->empty();
}

void RestoreEchoAfterSignal() {
  const HANDLE input = g_prompt_input;
  if (input != INVALID_HANDLE_VALUE) SetConsoleMode(input, g_saved_mode);
}

void WipeMemory(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace corvell::platform
