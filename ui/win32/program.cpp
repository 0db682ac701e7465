// Corvell's desktop program on Windows: start-up, the message loop, the end.
#include "platform/windows/window_api.h"

#include <cstdint>
#include <exception>
#include <string>

#include "export/format_settings.h"
#include "ui/win32/main_window.h"
#include "ui/win32/password_dialog.h"
#include "ui/win32/text.h"
#include "tableaccess/ttable.h"
#include "ui/logic/error_text.h"
#include "ui/logic/window_design.h"

namespace corvell::win32 {

namespace {

// The full path of the executable, at most 255 characters.
std::wstring ExecutablePath() {
  wchar_t path[256] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 256);
  return std::wstring(path, length < 256 ? length : 255);
}

std::string ModuleName(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  return Utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The show state the process was started with, as the main window takes it: maximised,
// minimised (when started minimised without activation) or normal.
int MainWindowShowState(int show_command) {
  switch (show_command) {
    case SW_SHOWMAXIMIZED:
      return SW_SHOWMAXIMIZED;
    case SW_SHOWMINNOACTIVE:
    case SW_MINIMIZE:
      return SW_SHOWMINNOACTIVE;
    default:
      return SW_SHOWNORMAL;
  }
}

// The start-up error box: "Application Error", the stop icon, OK, no owner, modal to the task.
void ShowStartupError(const std::exception& error, const std::string& module) {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(&RunProgram) -
                           reinterpret_cast<uintptr_t>(::GetModuleHandleW(nullptr));
  const std::wstring text =
      WideFromMessage(StartupErrorText(ErrorClassName(error), module, offset, error.what()));
  const std::wstring caption = Wide(design::kStartupErrorCaption);
  ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

}  // namespace

int RunProgram(HINSTANCE instance, int show_command) {
  const std::wstring executable = ExecutablePath();
  const std::string module = ModuleName(executable);
  try {
    ReadFormatSettings();
    Frame frame(instance, ApplicationTitle(executable));
    int exit_code = 0;
    {
      MainWindow window(frame, instance);
      window.Create();
      frame.SetMainWindow(&window);
      TSession::Default().SetPasswordPrompt([&](TSession& session) {
        const bool confirmed = RunPasswordDialog(instance, window.Handle(), session);
        window.Logic().ModalEnded();
        return confirmed;
      });
      ::ShowWindow(window.Handle(), MainWindowShowState(show_command));
      ::UpdateWindow(window.Handle());
      exit_code = frame.Run();
      // The end steps: the prompt goes, then the window with its components (the table closes).
      TSession::Default().SetPasswordPrompt(nullptr);
      frame.SetMainWindow(nullptr);
      ::ShowWindow(window.Handle(), SW_HIDE);
    }
    TSession::Default().CloseAll();
    return exit_code;
  } catch (const std::exception& error) {
    ShowStartupError(error, module);
    return 1;
  }
}

}  // namespace corvell::win32

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int show_command) {
  return corvell::win32::RunProgram(instance, show_command);
}
