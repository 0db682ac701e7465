// The desktop window's design: every place, size, caption and setting that both views (Qt on
// Linux, the Windows API on Windows) show the same way. Plain values, no toolkit types.
#pragma once

#include <chrono>

namespace corvell::design {

struct Rect {
  int left;
  int top;
  int width;
  int height;
};

// The main window: outer place and size (frame included), caption, font height in pixels.
inline constexpr int kWindowLeft = 703;
inline constexpr int kWindowTop = 167;
inline constexpr int kWindowWidth = 348;
inline constexpr int kWindowHeight = 154;
inline constexpr char kWindowCaption[] = "Corvell";
inline constexpr int kFontPixelHeight = 13;

// The gauge and the label, in client coordinates below the menu bar.
inline constexpr Rect kGaugeRect{54, 18, 219, 25};
inline constexpr Rect kLabelRect{56, 48, 219, 16};
// The gauge's value in the design; never seen (the window hides it before it first shows).
inline constexpr int kGaugeDesignProgress = 50;
inline constexpr char kLabelFirstCaption[] = "l_Progress";

// The File menu. An ampersand marks the access key; no entry has a shortcut key.
inline constexpr char kFileMenuCaption[] = "&File";
inline constexpr char kOpenCaption[] = "&Open";
inline constexpr char kExitCaption[] = "E&xit";

// The open dialog: one file type, the extension a typed name without one gets.
inline constexpr char kFilterName[] = "QVR Tables";
inline constexpr char kFilterPattern[] = "*.db";
inline constexpr char kDefaultExtension[] = "db";
// The name buffer of the system's dialog, terminating zero included: the longest path Windows
// takes (MAX_PATH's 260 characters end well before the paths that users have).
inline constexpr int kFileNameBufferLength = 32768;

// The password dialog.
inline constexpr char kPasswordCaption[] = "Enter password";
inline constexpr char kPasswordGroupCaption[] = "Password";
inline constexpr char kAddCaption[] = "&Add";
inline constexpr char kRemoveCaption[] = "&Remove";
inline constexpr char kRemoveAllCaption[] = "Re&move all";
inline constexpr char kOKCaption[] = "&OK";
inline constexpr char kCancelCaption[] = "Cancel";

// The caption of the box that shows an error escaping outside every event handler.
inline constexpr char kStartupErrorCaption[] = "Application Error";

// The least time between two message passes that an export run takes. A pass costs about a
// microsecond even when nothing waits (it polls the display connection or the message queue), as
// much as exporting a record; so the run's per-record pass is taken only once this interval has
// gone by since the last one. A waiting message is handled at most this late, well below what a
// user notices, and a slow record still gets its pass every time.
inline constexpr std::chrono::milliseconds kPassInterval{10};

}  // namespace corvell::design
