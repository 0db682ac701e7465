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

#ifndef _WIN32
#include <signal.h>
#endif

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

#ifndef _WIN32
// SIGINT, SIGTERM, SIGHUP and SIGQUIT less those that are ignored (nohup): the signals the
// handler is put on (for a program that waits for them itself).
sigset_t EndSignalsNotIgnored();
#endif

}  // namespace corvell::platform
