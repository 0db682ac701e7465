// The program's entry sequence: start-up, the message loop, the end.
#pragma once

#include <exception>
#include <string>

namespace corvell {

// Starts the platform layers (signal clean-up, format settings, Qt, the default session),
// creates and shows the main window, runs the message loop and ends everything in reverse order.
// Command-line arguments are not used. Returns 0 after a normal end and 1 after an error that
// escaped outside every event handler (shown in the "Application Error" box, or as one line on
// standard error when no window can be shown, for example without a display). SIGTERM and
// SIGHUP end the program at once with exit code 0, after removing a running export's temporary
// file.
int RunProgram(int argc, char** argv);

// The start-up error box: "Application Error", the stop icon, OK, no owner, modal to the whole
// program, with StartupErrorText for the error raised in `module` (the executable's file name).
// Without a QApplication the text goes to standard error as one line, "Application Error: "
// before it and its line break made a space.
void ShowStartupError(const std::exception& error, const std::string& module);

}  // namespace corvell
