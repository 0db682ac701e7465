#include "ui/win32/main_window.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "export/format_settings.h"
#include "ui/win32/controls.h"
#include "ui/win32/password_dialog.h"
#include "ui/win32/resource.h"
#include "ui/win32/text.h"
#include "ui/logic/error_text.h"
#include "ui/logic/window_design.h"

namespace corvell::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"Tf_VizOzi";

// The window font: "System", 13 pixels high, no style.
HFONT CreateWindowFont() {
  return ::CreateFontW(-design::kFontPixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"System");
}

// The file dialog's type list: "QVR Tables" with "*.db", each ended by a zero, the list by a
// second one.
std::wstring FilterList() {
  std::wstring filter = Wide(design::kFilterName);
  filter.push_back(L'\0');
  filter += Wide(design::kFilterPattern);
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  return filter;
}

// Places the file dialog when it is ready: centred horizontally in the screen's free area, its top
// at one third of the height left free beside it.
UINT_PTR CALLBACK PlaceDialog(HWND hook, UINT message, WPARAM /*wparam*/, LPARAM lparam) {
  if (message != WM_NOTIFY) return 0;
  const auto* notify = reinterpret_cast<const OFNOTIFYW*>(lparam);
  if (notify->hdr.code != CDN_INITDONE) return 0;
  HWND dialog = ::GetParent(hook);
  RECT outer{};
  RECT free{};
  if (!::GetWindowRect(dialog, &outer) || !::SystemParametersInfoW(SPI_GETWORKAREA, 0, &free, 0)) {
    return 0;
  }
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  ::SetWindowPos(dialog, nullptr, free.left + (free.right - free.left - width) / 2,
                 free.top + (free.bottom - free.top - height) / 3, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

std::wstring CurrentDirectory() {
  std::wstring folder(MAX_PATH, L'\0');
  DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > folder.size()) {
    folder.resize(length);
    length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  }
  folder.resize(length);
  return folder;
}

}  // namespace

MainWindow::MainWindow(Frame& frame, HINSTANCE instance) : frame_(frame), instance_(instance) {}

MainWindow::~MainWindow() {
  // The menu goes with the window; the font after the gauge and the label that use it.
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void MainWindow::Create() {
  HICON icon = ::LoadIconW(instance_, L"MAINICON");
  if (icon == nullptr) icon = ::LoadIconW(nullptr, IDI_APPLICATION);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &MainWindow::WindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&window_class) == 0)
    throw Error("EOutOfResources", "Error creating window class");
  RegisterControlClasses(instance_);

  menu_ = ::CreateMenu();
  file_menu_ = ::CreatePopupMenu();
  ::AppendMenuW(file_menu_, MF_STRING, IDM_OPEN, Wide(design::kOpenCaption).c_str());
  ::AppendMenuW(file_menu_, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(file_menu_, MF_STRING, IDM_EXIT, Wide(design::kExitCaption).c_str());
  ::AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(file_menu_),
                Wide(design::kFileMenuCaption).c_str());

  font_ = CreateWindowFont();
  // Outer place and size as designed; created hidden, shown by the frame.
  window_ =
      ::CreateWindowExW(0, kWindowClass, Wide(design::kWindowCaption).c_str(), WS_OVERLAPPEDWINDOW,
                        design::kWindowLeft, design::kWindowTop, design::kWindowWidth,
                        design::kWindowHeight, nullptr, menu_, instance_, this);
  if (window_ == nullptr) throw Error("EOutOfResources", "Error creating window");
  g_Progress = CreateGauge(window_, design::kGaugeRect, font_, instance_);
  GaugeOf(g_Progress).SetProgress(design::kGaugeDesignProgress);
  l_Progress =
      CreateLabel(window_, design::kLabelRect, Wide(design::kLabelFirstCaption), font_, instance_);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SHOWWINDOW:
      // Before the window becomes visible: it comes up with its menu bar only.
      if (wparam != FALSE && !shown_) {
        shown_ = true;
        frame_.Trap([this] { logic_.Show(); });
      }
      break;
    case WM_COMMAND:
      if (HIWORD(wparam) == 0 && lparam == 0) {
        switch (LOWORD(wparam)) {
          case IDM_OPEN:
            frame_.Trap([this] { logic_.Open(); });
            return 0;
          case IDM_EXIT:
            frame_.Trap([this] { logic_.Exit(); });
            return 0;
          default:
            break;
        }
      }
      break;
    case WM_CLOSE:
      // Not destroyed here: the quit request ends the loop, and the frame destroys the window.
      frame_.Trap([this] { logic_.CloseRequested(); });
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // no close query: log-off and shutdown may go on
    case WM_ENDSESSION:
      if (wparam != FALSE) EndWithSession();
      return 0;
    case WM_SETTINGCHANGE:
      frame_.Trap([] {
        ::SetThreadLocale(::GetUserDefaultLCID());
        ReadFormatSettings();
      });
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

int MainWindow::GaugeProgress() const { return GaugeOf(g_Progress).Progress(); }

void MainWindow::SetGaugeProgress(int value) { win32::SetGaugeProgress(g_Progress, value); }

void MainWindow::SetGaugeVisible(bool visible) {
  ::ShowWindow(g_Progress, visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetLabelVisible(bool visible) {
  ::ShowWindow(l_Progress, visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetLabelCaption(const std::string& caption) {
  win32::SetLabelCaption(l_Progress, Wide(caption));
}

void MainWindow::SetOpenEnabled(bool enabled) {
  ::EnableMenuItem(file_menu_, IDM_OPEN, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

std::optional<std::string> MainWindow::RunOpenDialog(const std::string& file_name) {
  // The name box starts with the path confirmed last; before the first confirmation it is empty
  // and the dialog starts in the current directory.
  // Paths are UTF-8, as the platform's file functions take them (any name works, not only those
  // of the ANSI code page).
  // On the heap: nothing the dialog writes lands beside the stack's saved registers.
  std::vector<wchar_t> name(design::kFileNameBufferLength, L'\0');
  const std::wstring given = WideFromUtf8(file_name);
  given.copy(name.data(), name.size() - 1);
  const std::wstring start = file_name.empty() ? CurrentDirectory() : std::wstring();
  const std::wstring filter = FilterList();
  const std::wstring extension = Wide(design::kDefaultExtension);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.hInstance = instance_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  dialog.lpstrDefExt = extension.c_str();
  // No existence checks, one file, no help button; the current directory is not restored.
  dialog.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
  dialog.lpfnHook = &PlaceDialog;
  if (!::GetOpenFileNameW(&dialog)) {
    if (::CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
      throw Error("EInOutError", "The file name typed in the Open dialog is longer than the " +
                                     std::to_string(design::kFileNameBufferLength - 1) +
                                     " characters a Windows path may have");
    }
    return std::nullopt;  // cancelled, or it could not be shown
  }
  return Utf8(name.data());
}

void MainWindow::CloseWindow() { ::SendMessageW(window_, WM_CLOSE, 0, 0); }

void MainWindow::PostQuitRequest() { ::PostQuitMessage(0); }

void MainWindow::ProcessMessages() { frame_.ProcessMessages(); }

void MainWindow::FocusMainWindow() {
  if (window_ == nullptr || !::IsWindowVisible(window_)) return;
  ::SetForegroundWindow(window_);
  ::SetFocus(window_);
}

// The frame.

Frame::Frame(HINSTANCE instance, std::wstring title)
    : instance_(instance), title_(std::move(title)) {}

bool Frame::TakeMessage() {
  MSG message{};
  if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  if (message.message == WM_QUIT) {
    // Only the flag: a pass that takes it goes on, and so does the handler that called it.
    quit_.Taken();
    return true;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
  return true;
}

void Frame::ProcessMessages() {
  while (TakeMessage()) {
  }
}

int Frame::Run() {
  while (!quit_.Terminated()) {
    if (!TakeMessage()) ::WaitMessage();
  }
  return 0;
}

void Frame::HandleException(const std::exception& error) {
  ::ReleaseCapture();
  const std::optional<std::string> text = ErrorBoxText(error);
  if (!text) return;
  const std::wstring shown = WideFromMessage(*text);
  HWND owner = main_window_ != nullptr ? main_window_->Handle() : nullptr;
  CentredMessageBox(owner, shown, title_.c_str(), MB_OK | MB_ICONSTOP | MB_APPLMODAL);
  if (main_window_ != nullptr) main_window_->Logic().ModalEnded();
}

void Frame::HandleUnknownError() { HandleException(Error("Exception", "Unknown error")); }

std::wstring ApplicationTitle(const std::wstring& path) {
  std::wstring title(TitleStem(std::wstring_view(path)));
  if (title.size() > 1) {
    // The first character keeps its case (a surrogate pair stays whole).
    const size_t first = IS_HIGH_SURROGATE(title[0]) && title.size() > 1 ? 2 : 1;
    ::CharLowerBuffW(title.data() + first, static_cast<DWORD>(title.size() - first));
  }
  return title;
}

}  // namespace corvell::win32
