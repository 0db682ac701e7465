// Ending a run from outside: the temporary file a run writes is removed before the process ends.
//
// POSIX: a handler on SIGINT, SIGTERM, SIGHUP (the end of a terminal or desktop session) and
// SIGQUIT runs the clean-up hook, unlinks the registered file and raises the signal again with
// its default action; blocking those signals makes creating or renaming the file and recording
// it one step. Everything the handler does is async-signal-safe.
// Windows: a console control handler (Ctrl-C, Ctrl-Break, closing the console, log-off,
// shutdown) does the same on its own thread, then lets the default handling end the process; the
// block is a lock the handler waits for.
//
// The registry holds at most one path (one run at a time) in a static buffer.
#pragma once

namespace corvell::platform {

// Installs the handlers, leaving signals that are ignored (nohup) ignored. Safe to call more than
// once.
void InstallEndHandlers();

// Holds off the end handlers for its lifetime.
class EndSignalBlock {
 public:
  EndSignalBlock();
  ~EndSignalBlock();
  EndSignalBlock(const EndSignalBlock&) = delete;
  EndSignalBlock& operator=(const EndSignalBlock&) = delete;

 private:
  alignas(8) unsigned char saved_[128];  // the previous signal mask (POSIX)
};

// Records the temporary file to remove (false when the path does not fit the registry: the file
// is then not removed); ForgetEndFile clears the record.
bool RegisterEndFile(const char* path);
void ForgetEndFile();
// The registered path, or nullptr.
const char* RegisteredEndFile();
// Removes the registered file, if any, and clears the record. Async-signal-safe.
void RemoveRegisteredEndFile();

// An async-signal-safe function the handler runs before it removes the file; nullptr for none.
void SetEndHook(void (*hook)());

// The end signals of a program that takes them in its own event loop (the desktop program): SIGINT,
// SIGTERM, SIGHUP and SIGQUIT, less those that are ignored (nohup), are blocked in the thread that
// makes the queue (threads started later inherit the mask) and wait in it until read.
// POSIX: a signalfd. Windows: none (the window takes the session's end from its messages).
class EndSignalQueue {
 public:
  EndSignalQueue();
  // The signals stay blocked: one that arrives while the program ends goes with the process.
  ~EndSignalQueue();
  EndSignalQueue(const EndSignalQueue&) = delete;
  EndSignalQueue& operator=(const EndSignalQueue&) = delete;

  // A descriptor that is readable while a signal waits; -1 when there is none (the signals are
  // then left to their handlers).
  int Descriptor() const { return fd_; }
  // The number of the next waiting signal, or 0 when none is left.
  int Next();

 private:
  int fd_ = -1;
};

// Whether `signal_number` is the end of the session: SIGTERM (shutdown) or SIGHUP (log-off).
bool EndsSession(int signal_number);
// Ends the process by `signal_number`'s default action: unblocked and raised again.
void RaiseDefault(int signal_number);

}  // namespace corvell::platform
