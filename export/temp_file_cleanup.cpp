#include "export/temp_file_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvell {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_registered = 0;
void (*volatile g_cleanup_hook)() = nullptr;

extern "C" void CleanupAndReraise(int signal_number) {
  const int saved_errno = errno;
  if (void (*hook)() = g_cleanup_hook) hook();
  if (g_temp_registered) {
    unlink(g_temp_path);
    g_temp_registered = 0;
  }
  // The handler was installed with SA_RESETHAND: the default action applies once this handler
  // returns and the signal is delivered again.
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void InstallTempFileCleanupHandlers() {
  for (int signal_number : kCleanupSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = CleanupAndReraise;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signal_number, &action, nullptr);
  }
}

CleanupSignalBlock::CleanupSignalBlock() {
  static_assert(sizeof(sigset_t) <= sizeof(saved_));
  sigset_t block;
  sigemptyset(&block);
  for (int signal_number : kCleanupSignals) sigaddset(&block, signal_number);
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &block, &saved);
  std::memcpy(saved_, &saved, sizeof(saved));
}

CleanupSignalBlock::~CleanupSignalBlock() {
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof(saved));
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

bool RegisterTempFile(const char* path) {
  g_temp_registered = 0;
  const size_t length = std::strlen(path);
  if (length >= sizeof(g_temp_path)) return false;
  std::memcpy(g_temp_path, path, length + 1);
  g_temp_registered = 1;
  return true;
}

void ForgetTempFile() { g_temp_registered = 0; }

const char* RegisteredTempFile() { return g_temp_registered ? g_temp_path : nullptr; }

void SetSignalCleanupHook(void (*hook)()) { g_cleanup_hook = hook; }

}  // namespace corvell
