// The console or terminal: arguments, output, its width, and a password asked without echo.
//
// POSIX: argv as it stands, isatty, TIOCGWINSZ (asked again after SIGWINCH), /dev/tty with
// termios. Windows: the wide command line (GetCommandLineW) as UTF-8, UTF-8 console output with
// escape sequences on, GetConsoleScreenBufferInfo, CONIN$/CONOUT$ with the echo mode off.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace corvell::platform {

// Readies the console for UTF-8 text and the progress line's escape sequences (Windows); a
// no-op on POSIX.
void PrepareConsole();

// The program's arguments, UTF-8, the program's name first. On Windows "/?" stands for "--help",
// as Windows programs take it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether the path argument `argument` holds a quotation mark that the command line's quoting
// left in it by a slip: on Windows, where no path holds one, a backslash before a closing
// quotation mark ("C:\Export\" INVENT.DB) keeps the mark and runs the arguments behind it
// together with this one. Never on POSIX, where the shell's quoting leaves no such mark.
bool IsQuotingSlip(const std::string& argument);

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
