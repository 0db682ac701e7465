// EndSignals: the signals that end the program from outside, taken on the main thread.
//
// SIGTERM (shutdown), SIGHUP (log-off), SIGINT and SIGQUIT are blocked in the thread that creates
// this object, before any other thread exists; every thread started afterwards (Qt starts several)
// inherits the mask, so no thread is ever interrupted by them. They stay pending until the main
// thread's event loop reads them from a signalfd and hands each to the handler given to Watch,
// which therefore runs like any other event handler: in the message loop, or in a message pass of
// an export run. A signal that was ignored when the program started (nohup) stays ignored.
#pragma once

#include "platform/end_signals.h"

namespace corvell {

class EndSignals {
 public:
  // Blocks the signals. Create it first thing in main, before QApplication.
  EndSignals();
  // Stops watching. The signals stay blocked: one that arrives while the program ends is dropped
  // with the process, which ends normally.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Starts handing the signals to `handler` (signal number) from the running QApplication's
  // event loop. The watch belongs to the QApplication and ends with it, which must therefore go
  // before this object. Signals that arrived before are handed over at the loop's first pass.
  void Watch(void (*handler)(int));

  // Ends the program by `signal_number`'s default action: the signal is unblocked and raised again.
  static void RaiseDefault(int signal_number) { platform::RaiseDefault(signal_number); }
  // Whether `signal_number` is the end of the session (shutdown, log-off).
  static bool EndsSession(int signal_number) { return platform::EndsSession(signal_number); }

 private:
  void ReadPending();

  platform::EndSignalQueue queue_;
  void (*handler_)(int) = nullptr;
};

}  // namespace corvell
