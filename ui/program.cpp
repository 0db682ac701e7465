#include "ui/program.h"

#include <dlfcn.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/paths.h"
#include "export/format_settings.h"
#include "export/temp_file_cleanup.h"
#include "tableaccess/ttable.h"
#include "ui/app_icon.h"
#include "ui/app_title.h"
#include "ui/application.h"
#include "ui/error_text.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"

namespace corvell {

namespace {

constexpr const char* kAutoExportVariable = "CORVELL_UI_AUTOEXPORT";

std::string ExecutablePath(const char* argv0) {
  const QString path = QCoreApplication::applicationFilePath();
  if (!path.isEmpty()) return path.toLocal8Bit().toStdString();
  return argv0 != nullptr ? std::string(argv0) : std::string("corvell");
}

// The offset of the entry sequence within the module that holds it: the place the start-up
// error is reported at.
uintptr_t EntryOffset() {
  Dl_info info{};
  auto* entry = reinterpret_cast<void*>(&RunProgram);
  if (dladdr(entry, &info) == 0 || info.dli_fbase == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(entry) - reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// The gauge repaints at once whenever its percentage changes, about a hundred times per run.
// Through X shared memory every such repaint first waits for a round trip to the X server,
// which must have finished reading the segment before it is painted again; that wait costs more
// than the whole paint. This window is small, so its pixels go over the connection instead.
// A QT_XCB_NO_MITSHM that the user set stands.
void UseSocketForWindowPixels() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

// The benchmark's automatic run: the table at `path` exported as if the user had confirmed it
// in the Open dialog, then Exit.
void StartAutomaticExport(Tf_VizOzi& window, TApplication& application, const std::string& path) {
  application.SetPassTimingEnabled(true);
  QTimer::singleShot(0, &window, [&window, &application, path] {
    const auto start = std::chrono::steady_clock::now();
    application.Trap([&] { window.OpenChosenFile(path); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& timing = application.Timing();
    std::fprintf(
        stderr, "window export: %.3f s; message passes: %lld, %.3f s in all, %.3f us each\n",
        seconds, timing.calls, static_cast<double>(timing.nanoseconds) / 1e9,
        timing.calls > 0
            ? static_cast<double>(timing.nanoseconds) / 1e3 / static_cast<double>(timing.calls)
            : 0.0);
    window.Exit1->trigger();
  });
}

}  // namespace

void ShowStartupError(const std::exception& error, const std::string& module) {
  const std::string text =
      StartupErrorText(ErrorClassName(error), module, EntryOffset(), error.what());
  if (QApplication::instance() != nullptr) {
    QMessageBox box(QMessageBox::Critical, "Application Error", QString::fromLocal8Bit(text),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  } else {
    std::fprintf(stderr, "Application Error: %s\n", text.c_str());
  }
}

int RunProgram(int argc, char** argv) {
  std::string module = "corvell";
  try {
    // A signal that ends the session ends the program at once, after the running export has
    // removed its temporary file.
    InstallTempFileCleanupHandlers();
    ReadFormatSettings();
    UseSocketForWindowPixels();
    QApplication qt_application(argc, argv);
    const std::string executable = ExecutablePath(argc > 0 ? argv[0] : nullptr);
    module = std::string(FileNamePart(executable));
    try {
      const QString title = ApplicationTitle(executable);
      // The title names the program to the desktop (X11's WM_CLASS) and captions its error
      // boxes. It is not the display name, which Qt would append to the window's own caption:
      // the title bar reads "Corvell" alone.
      QApplication::setApplicationName(title);
      QApplication::setWindowIcon(ApplicationIcon());
      QApplication::setQuitOnLastWindowClosed(false);

      TApplication application(title);
      InstallPasswordPrompt(TSession::Default());
      int exit_code = 0;
      {
        Tf_VizOzi window(application);
        application.SetMainWindow(&window);
        window.show();
        if (const char* auto_path = std::getenv(kAutoExportVariable);
            auto_path != nullptr && *auto_path != '\0') {
          StartAutomaticExport(window, application, auto_path);
        }
        exit_code = application.Run();
        application.SetMainWindow(nullptr);
        window.hide();
      }
      TSession::Default().SetPasswordPrompt(nullptr);
      TSession::Default().CloseAll();
      return exit_code;
    } catch (const std::exception& error) {
      ShowStartupError(error, module);
      return 1;
    }
  } catch (const std::exception& error) {
    ShowStartupError(error, module);
    return 1;
  }
}

}  // namespace corvell
