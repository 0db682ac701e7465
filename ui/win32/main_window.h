// Tf_VizOzi on Windows: the main window made with the Windows API, the view of MainWindowLogic,
// and the application frame around it (the message loop, the message pass, the error display).
//
// The window: outer place 703, 167 and size 348 x 154, caption "Corvell", the program's icon, the
// menu bar File (&File: &Open, a separator, E&xit; no shortcut keys), the gauge and the label
// (hidden until a run shows them), in the 13-pixel window font. Every close request (Exit, the
// close box, Alt+F4, the task bar) posts the quit request; the loop ends when control is back
// in it, so a run under way finishes first. Log-off and shutdown end the program at once as the
// session-end signals do on Linux.
#pragma once

#include "platform/windows/window_api.h"

#include <exception>
#include <optional>
#include <string>

#include "tableaccess/ttable.h"
#include "ui/logic/frame.h"
#include "ui/logic/main_window_logic.h"

namespace corvell::win32 {

class Frame;

class MainWindow final : public MainWindowView {
 public:
  MainWindow(Frame& frame, HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window (hidden) with its menu, gauge and label.
  void Create();
  HWND Handle() const { return window_; }
  MainWindowLogic& Logic() { return logic_; }

  // MainWindowView
  int GaugeProgress() const override;
  void SetGaugeProgress(int value) override;
  void SetGaugeVisible(bool visible) override;
  void SetLabelVisible(bool visible) override;
  void SetLabelCaption(const std::string& caption) override;
  void SetOpenEnabled(bool enabled) override;
  std::optional<std::string> RunOpenDialog(const std::string& file_name) override;
  void CloseWindow() override;
  void PostQuitRequest() override;
  void ProcessMessages() override;
  void FocusMainWindow() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  Frame& frame_;
  HINSTANCE instance_;
  TTable Table1{"Table1"};
  MainWindowLogic logic_{*this, Table1};
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HMENU file_menu_ = nullptr;
  HWND g_Progress = nullptr;
  HWND l_Progress = nullptr;
  HFONT font_ = nullptr;
  bool shown_ = false;
};

// The application frame: the title, the one message loop, the message pass, the quit request and
// the error display.
class Frame {
 public:
  Frame(HINSTANCE instance, std::wstring title);

  const std::wstring& Title() const { return title_; }
  void SetMainWindow(MainWindow* window) { main_window_ = window; }

  // Handles every message already waiting and returns as soon as none is left; never waits.
  void ProcessMessages();
  // Handles messages until the quit request has been taken and control is back in the loop.
  int Run();
  bool Terminated() const { return quit_.Terminated(); }

  // The error display: nothing for the silent abort; otherwise a stop box with the error's text
  // captioned with the title, owned by the main window; then the keyboard goes back to it.
  void HandleException(const std::exception& error);
  // Runs an event handler inside the error trap (no error may cross the system's window code).
  template <typename Handler>
  void Trap(Handler&& handler) {
    try {
      handler();
    } catch (const std::exception& error) {
      HandleException(error);
    } catch (...) {
      HandleUnknownError();
    }
  }

 private:
  // Takes one message from the queue; false when there was none.
  bool TakeMessage();
  void HandleUnknownError();

  HINSTANCE instance_;
  std::wstring title_;
  MainWindow* main_window_ = nullptr;
  QuitState quit_;
};

// The application title of the executable at `path`: its file name cut at the first period,
// every character but the first lower-cased by the system.
std::wstring ApplicationTitle(const std::wstring& path);

// Starts the program, runs it and ends it; the exit code (0, or 1 after a start-up error box).
int RunProgram(HINSTANCE instance, int show_command);

}  // namespace corvell::win32
