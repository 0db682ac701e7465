// TApplication: the application frame of the desktop program.
//
// It holds the application title, runs the one message loop, provides the message pass that the
// export run calls once per record, takes the quit request, and shows every error that escapes
// an event handler. Event handlers are connected through Trap(), the one place where errors stop
// (Qt cannot carry an exception through its event loop).
//
// Quitting: Terminate() posts the quit request. Whoever takes it from the queue (the loop, or a
// message pass in the middle of an export run) sets the terminated flag; the loop ends when
// control comes back to it, so a handler under way (an export run) finishes first.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

#include "ui/logic/frame.h"

class QEventLoop;
class QWidget;

namespace corvell {

class TApplication : public QObject {
  Q_OBJECT

 public:
  // `title` is the application title (ApplicationTitle of the executable's path). Installs the
  // settings-change watch on the running QApplication.
  explicit TApplication(QString title, QObject* parent = nullptr);
  ~TApplication() override;

  const QString& Title() const { return title_; }

  // The window that owns the error boxes (the main window once it exists).
  void SetMainWindow(QWidget* window) { main_window_ = window; }

  // The message pass: handles every event already waiting and returns as soon as none is left;
  // it never waits.
  void ProcessMessages();

  // Posts the quit request. Asking twice ends the program once.
  void Terminate();
  bool Terminated() const { return quit_.Terminated(); }

  // The message loop: handles events until the quit request has been taken and control is back
  // in the loop. Returns the exit code (0).
  int Run();

  // The error display: nothing for a silent abort; otherwise a modal stop box with the error's
  // text (period rule, ErrorBoxText) captioned with the application title, and an OK button.
  void HandleException(const std::exception& error);

  // Gives the keyboard back to the main window after a modal dialog or box has closed.
  void FocusMainWindow();

  // Time spent in message passes, kept only when switched on (the benchmark's automatic run).
  struct PassTiming {
    long long calls = 0;
    long long nanoseconds = 0;
  };
  void SetPassTimingEnabled(bool enabled) { pass_timing_enabled_ = enabled; }
  const PassTiming& Timing() const { return pass_timing_; }

  // Runs an event handler inside the error trap: an error that escapes it goes to
  // HandleException, and the caller carries on.
  void Trap(const std::function<void()>& handler);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString title_;
  QWidget* main_window_ = nullptr;
  QEventLoop* loop_ = nullptr;
  QuitState quit_;
  bool pass_timing_enabled_ = false;
  PassTiming pass_timing_;
};

}  // namespace corvell
