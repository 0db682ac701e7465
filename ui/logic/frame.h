// The application frame's decisions, shared by both views: the terminated flag, the error
// display's text, the end of the user's session and the application title's stem.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace corvell {

// The terminated flag: set when the quit request is taken from the queue (by the message loop, or
// by a message pass in the middle of an export run), never cleared. The loop ends when control
// is back in it, so a handler under way (an export run) finishes first. A request taken twice
// ends the program once.
class QuitState {
 public:
  void Taken() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

 private:
  bool terminated_ = false;
};

// What the error display shows for an error that escaped an event handler: nothing for the
// silent abort; otherwise the message with the period rule (ErrorDisplayText), and for a table
// that cannot be read because it is damaged, a last line saying so and naming the command-line
// exporter's rescue (--verify, --salvage): the window itself exports only whole tables. The view
// shows it
// modally with the application title as caption, the stop icon and OK, then gives the keyboard
// back to the main window.
std::optional<std::string> ErrorBoxText(const std::exception& error);

// The end of the user's session (log-off, shutdown, or the signals that stand for them): the
// running export's temporary file is removed and the program ends at once with exit code 0,
// wherever it is, also inside an export run's message pass or a modal dialog, where nothing can
// be unwound. Every file and lock is released with the process; an earlier export file stays.
[[noreturn]] void EndWithSession();

// The first two steps of the application title: the executable's file name (behind the last path
// delimiter), cut at its first period. The view lower-cases every character but the first with
// the system's own rule.   "/usr/bin/RURA2DIR.EXE" -> "RURA2DIR"   "My.Tool.exe" -> "My"
std::string_view TitleStem(std::string_view executable_path);
// The same for a Windows path (UTF-16), whose file name follows the last backslash.
//   L"C:\\TOOLS\\RURA2DIR.EXE" -> L"RURA2DIR"
std::wstring_view TitleStem(std::wstring_view executable_path);

}  // namespace corvell
