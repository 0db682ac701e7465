#include "ui/qt/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "base/errors.h"
#include "export/format_settings.h"
#include "ui/logic/frame.h"
#include "ui/qt/window_focus.h"

namespace corvell {

namespace {
// The quit request travels through the event queue like any other message.
const QEvent::Type kQuitRequest = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

TApplication::TApplication(QString title, QObject* parent)
    : QObject(parent), title_(std::move(title)) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TApplication::~TApplication() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

namespace {

// One message pass: every waiting event; and while a menu is held open, the events until it
// closes, as the system's own menu loop holds the caller on Windows (a run halts meanwhile).
void PassMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  while (QApplication::activePopupWidget() != nullptr) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace

void TApplication::ProcessMessages() {
  if (!pass_timing_enabled_) {
    PassMessages();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  PassMessages();
  pass_timing_.nanoseconds +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  ++pass_timing_.calls;
}

void TApplication::Terminate() { QCoreApplication::postEvent(this, new QEvent(kQuitRequest)); }

int TApplication::Run() {
  if (quit_.Terminated()) return 0;
  QEventLoop loop;
  loop_ = &loop;
  const int code = loop.exec();
  loop_ = nullptr;
  return code;
}

bool TApplication::event(QEvent* event) {
  if (event->type() == kQuitRequest) {
    quit_.Taken();
    // Only the message loop ends; a message pass that took the request goes on, and so does
    // the handler that called it.
    if (loop_ != nullptr) loop_->exit(0);
    return true;
  }
  return QObject::event(event);
}

bool TApplication::eventFilter(QObject* watched, QEvent* event) {
  // A change of the regional settings: number and date texts made from now on use them.
  if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()) {
    Trap([] { ReadFormatSettings(); });
  }
  return QObject::eventFilter(watched, event);
}

void TApplication::HandleException(const std::exception& error) {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  const std::optional<std::string> text = ErrorBoxText(error);
  if (!text) return;
  QMessageBox box(QMessageBox::Critical, title_, QString::fromLocal8Bit(*text), QMessageBox::Ok,
                  main_window_);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  FocusMainWindow();
}

void TApplication::FocusMainWindow() {
  // Without a window manager the keyboard focus stays nowhere when a modal window goes; the main
  // window takes it back itself (with one, this asks the window manager to activate it).
  GiveKeyboardTo(main_window_);
}

void TApplication::Trap(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    HandleException(error);
  } catch (...) {
    HandleException(Error("Exception", "Unknown error"));
  }
}

}  // namespace corvell
