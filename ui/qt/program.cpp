#include "ui/qt/program.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/paths.h"
#include "export/format_settings.h"
#include "export/temp_file_cleanup.h"
#include "platform/module.h"
#include "tableaccess/ttable.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/app_title.h"
#include "ui/qt/application.h"
#include "ui/qt/end_signals.h"
#include "ui/logic/error_text.h"
#include "ui/logic/frame.h"
#include "ui/logic/window_design.h"
#include "ui/qt/main_window.h"
#include "ui/qt/password_dialog.h"

namespace corvell {

namespace {

std::string ExecutablePath(const char* argv0) {
  const QString path = QCoreApplication::applicationFilePath();
  if (!path.isEmpty()) return path.toLocal8Bit().toStdString();
  return argv0 != nullptr ? std::string(argv0) : std::string("corvell");
}

// The offset of the entry sequence within the module that holds it: the place the start-up
// error is reported at.
uintptr_t EntryOffset() {
  return platform::OffsetInModule(reinterpret_cast<const void*>(&RunProgram));
}

// The gauge repaints at once whenever its percentage changes, about a hundred times per run.
// Through X shared memory every such repaint first waits for a round trip to the X server,
// which must have finished reading the segment before it is painted again; that wait costs more
// than the whole paint. This window is small, so its pixels go over the connection instead.
// A QT_XCB_NO_MITSHM that the user set stands.
void UseSocketForWindowPixels() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

// The start-up error as one line on standard error (its line break becomes a space).
void PrintStartupError(const std::string& text) {
  std::string line = "Application Error: " + text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// What Qt reports while it starts. When it cannot start (no display, no usable platform plugin) it
// ends with a fatal message and would abort the process; the program ends instead with the
// start-up error line, made of what Qt said, and exit code 1. Qt cannot carry an exception out of
// its start-up, and nothing of the program exists yet that would need an orderly end, so the
// process ends on the spot. When Qt has started, the messages kept go out as usual.
class StartupMessages {
 public:
  explicit StartupMessages(std::string module) {
    module_ = std::move(module);
    kept_.clear();
    previous_ = qInstallMessageHandler(&StartupMessages::Take);
  }
  ~StartupMessages() { Finish(); }
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  void Finish() {
    if (finished_) return;
    finished_ = true;
    qInstallMessageHandler(previous_);
    for (const Kept& message : kept_) {
      const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                       message.category.c_str());
      qt_message_output(message.type, context, message.text);
    }
    kept_.clear();
  }

 private:
  struct Kept {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
  };

  static void Take(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
      kept_.push_back({type, context.file ? context.file : "",
                       context.function ? context.function : "",
                       context.category ? context.category : "", context.line, text});
      return;
    }
    // The first line of each warning of the platform layer, or of the fatal message when that
    // layer said nothing.
    std::string message = "The window system could not be started: ";
    bool first = true;
    auto add = [&](const QString& said) {
      const QString line = said.section('\n', 0, 0).trimmed();
      if (line.isEmpty()) return;
      if (!first) message += "; ";
      message += line.toLocal8Bit().toStdString();
      first = false;
    };
    for (const Kept& kept : kept_) {
      if ((kept.type == QtWarningMsg || kept.type == QtCriticalMsg) &&
          kept.category.rfind("qt.qpa", 0) == 0) {
        add(kept.text);
      }
    }
    if (first) add(text);
    PrintStartupError(StartupErrorText("EOutOfResources", module_, EntryOffset(), message));
    std::_Exit(1);
  }

  static inline std::string module_;
  static inline std::vector<Kept> kept_;
  QtMessageHandler previous_ = nullptr;
  bool finished_ = false;
};

// A signal that ends the program from outside, taken on the main thread. The running export's
// temporary file is removed first. Log-off (SIGHUP) and shutdown (SIGTERM) then end the program
// at once, wherever it is (also inside an export run's message pass or a modal dialog, where
// nothing can be unwound), with exit code 0: the windows go and every file and lock is released
// with the process. An interrupt or a quit signal ends it by the signal's default action.
void EndBySignal(int signal_number) {
  if (EndSignals::EndsSession(signal_number)) EndWithSession();
  RemoveRegisteredTempFile();
  EndSignals::RaiseDefault(signal_number);
}

}  // namespace

void ShowStartupError(const std::exception& error, const std::string& module) {
  const std::string text =
      StartupErrorText(ErrorClassName(error), module, EntryOffset(), error.what());
  if (QApplication::instance() != nullptr) {
    QMessageBox box(QMessageBox::Critical, design::kStartupErrorCaption, QString::fromLocal8Bit(text),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  } else {
    PrintStartupError(text);
  }
}

int RunProgram(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "corvell";
  std::string module(FileNamePart(program));
  try {
    // Blocked before Qt starts its threads, so that every thread leaves the session-end signals
    // to the main thread's event loop. The handlers of the temporary-file clean-up stay as the
    // fallback for a thread that unblocks them.
    EndSignals end_signals;
    InstallTempFileCleanupHandlers();
    ReadFormatSettings();
    UseSocketForWindowPixels();
    // The program takes no arguments: Qt gets the program's name only, so that none of Qt's own
    // options (-style, -qwindowtitle, -platform ...) can be given on the command line. Qt's
    // environment settings (QT_QPA_PLATFORM ...) still apply.
    int qt_argc = 1;
    char* qt_argv[] = {const_cast<char*>(program), nullptr};
    StartupMessages startup_messages(module);
    QApplication qt_application(qt_argc, qt_argv);
    startup_messages.Finish();
    end_signals.Watch(&EndBySignal);
    const std::string executable = ExecutablePath(program);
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
      int exit_code = 0;
      {
        Tf_VizOzi window(application);
        application.SetMainWindow(&window);
        // The password dialog belongs to the main window (no task-bar entry of its own).
        InstallPasswordPrompt(TSession::Default(), &window);
        window.show();
        exit_code = application.Run();
        TSession::Default().SetPasswordPrompt(nullptr);
        application.SetMainWindow(nullptr);
        window.hide();
      }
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
