#include "platform/end_signals.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvell::platform {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char g_path[PATH_MAX];
volatile sig_atomic_t g_registered = 0;
void (*volatile g_hook)() = nullptr;

bool IsIgnored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

extern "C" void CleanupAndReraise(int signal_number) {
  const int saved_errno = errno;
  if (void (*hook)() = g_hook) hook();
  RemoveRegisteredEndFile();
  // The handler was installed with SA_RESETHAND: the default action applies once this handler
  // returns and the signal is delivered again.
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void InstallEndHandlers() {
  // A file size limit (ulimit -f) ends a process silently with SIGXFSZ; ignored, the write fails
  // with EFBIG instead, which is reported and cleaned up as a full disk is.
  signal(SIGXFSZ, SIG_IGN);
  for (int signal_number : kEndSignals) {
    if (IsIgnored(signal_number)) continue;
    struct sigaction action {};
    action.sa_handler = CleanupAndReraise;
    sigemptyset(&action.sa_mask);
    for (int other : kEndSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signal_number, &action, nullptr);
  }
}

EndSignalQueue::EndSignalQueue() {
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal_number : kEndSignals) {
    if (!IsIgnored(signal_number)) sigaddset(&watched, signal_number);
  }
  fd_ = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without the descriptor nothing would ever read them: they are left to their handlers.
  if (fd_ >= 0) pthread_sigmask(SIG_BLOCK, &watched, nullptr);
}

EndSignalQueue::~EndSignalQueue() {
  if (fd_ >= 0) close(fd_);
}

int EndSignalQueue::Next() {
  if (fd_ < 0) return 0;
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = read(fd_, &info, sizeof(info));
    if (got == static_cast<ssize_t>(sizeof(info))) return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR) continue;
    return 0;  // EAGAIN: nothing left
  }
}

bool EndsSession(int signal_number) { return signal_number == SIGTERM || signal_number == SIGHUP; }

void RaiseDefault(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  raise(signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

EndSignalBlock::EndSignalBlock() {
  static_assert(sizeof(sigset_t) <= sizeof(saved_));
  sigset_t block;
  sigemptyset(&block);
  for (int signal_number : kEndSignals) sigaddset(&block, signal_number);
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &block, &saved);
  std::memcpy(saved_, &saved, sizeof(saved));
}

EndSignalBlock::~EndSignalBlock() {
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof(saved));
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

bool RegisterEndFile(const char* path) {
  g_registered = 0;
  const size_t length = std::strlen(path);
  if (length >= sizeof(g_path)) return false;
  std::memcpy(g_path, path, length + 1);
  g_registered = 1;
  return true;
}

void ForgetEndFile() { g_registered = 0; }

const char* RegisteredEndFile() { return g_registered ? g_path : nullptr; }

void RemoveRegisteredEndFile() {
  if (g_registered) {
    unlink(g_path);
    g_registered = 0;
  }
}

void SetEndHook(void (*hook)()) { g_hook = hook; }

}  // namespace corvell::platform
