// The console or terminal: arguments, output, its width, and a password asked without echo.
//
// POSIX: argv as it stands, isatty, TIOCGWINSZ (asked again after SIGWINCH), /dev/tty with
// termios. Windows: the wide command line (GetCommandLineW) as UTF-8, console output as UTF-16
// (WriteConsoleW) so that the console's code page and modes stay as the user had them,
// GetConsoleScreenBufferInfo, CONIN$/CONOUT$ with the echo mode off.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace corvell::platform {

// The program's arguments, UTF-8, the program's name first. On Windows "/?" stands for "--help",
// as Windows programs take it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether the path argument `argument` holds a quotation mark that the command line's quoting
// left in it by a slip: on Windows, where no path holds one, a backslash before a closing
// quotation mark ("C:\Export\" INVENT.DB) keeps the mark and runs the arguments behind it
// together with this one. Never on POSIX, where the shell's quoting leaves no such mark.
bool IsQuotingSlip(const std::string& argument);

// Writes the UTF-8 `text` to `stream`: to a Windows console as UTF-16, which shows every
// character whatever the console's code page; anywhere else (a POSIX terminal, a file, a pipe)
// the bytes as they are.
void WriteText(std::FILE* stream, std::string_view text);

// Whether a line on the terminal behind `stream` is cleared by the escape sequence ESC [ K:
// POSIX terminals take it; a Windows console is written without escape sequences (those of
// Windows 7 and 8.1 and of wine show them as text), so a line is cleared with spaces there.
bool ClearsLineByEscape();

// Clears the line of `width` columns that the cursor is on, after a signal or console event
// (Ctrl+C) that ends the process: the progress line goes with the run. Async-signal-safe.
void ClearLineAfterSignal(std::FILE* stream, int width);

// Whether `stream` is a terminal or console.
bool IsTerminal(std::FILE* stream);

// The width of the terminal or console behind `stream` in columns; 0 when it does not say.
int TerminalColumns(std::FILE* stream);

// Shows `prompt` on the user's terminal and reads one line with echo off (without its line end).
// False when there is no terminal or the input ends with nothing read.
bool AskWithoutEcho(const std::string& prompt, std::string* answer);

// Puts the terminal's echo back when a signal or console event ends the process while
// AskWithoutEcho waits. Async-signal-safe.
void RestoreEchoAfterSignal();

// Overwrites `size` bytes at `data` so that the compiler cannot leave the write out.
void WipeMemory(void* data, size_t size);

}  // namespace corvell::platform
