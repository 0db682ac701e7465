// Removal of a run's temporary file when the process is ended by a signal.
//
// The registry holds at most one path (one run at a time) in a static buffer. The handler, which
// InstallTempFileCleanupHandlers puts on SIGINT, SIGTERM and SIGHUP (the end of a terminal or
// desktop session), runs the clean-up hook if one is set, unlinks the registered file and raises
// the signal again with its default action, so the process ends as it would have. Everything the
// handler does is async-signal-safe.
#pragma once

namespace corvell {

// Installs the handler on SIGINT, SIGTERM and SIGHUP, leaving signals that are ignored (nohup)
// ignored. Safe to call more than once.
void InstallTempFileCleanupHandlers();

// Blocks SIGINT, SIGTERM and SIGHUP for its lifetime, so that creating or renaming a temporary
// file and recording it happen as one step.
class CleanupSignalBlock {
 public:
  CleanupSignalBlock();
  ~CleanupSignalBlock();
  CleanupSignalBlock(const CleanupSignalBlock&) = delete;
  CleanupSignalBlock& operator=(const CleanupSignalBlock&) = delete;

 private:
  unsigned char saved_[128];  // the previous signal mask (a sigset_t)
};

// Records the temporary file to remove (false when the path does not fit the registry: the
// file is then not removed on a signal); ForgetTempFile clears the record.
bool RegisterTempFile(const char* path);
void ForgetTempFile();
// The registered path, or nullptr (for tests).
const char* RegisteredTempFile();

// An async-signal-safe function run by the handler before it unlinks the file (the command line
// restores the terminal's echo with it); nullptr for none.
void SetSignalCleanupHook(void (*hook)());

}  // namespace corvell
