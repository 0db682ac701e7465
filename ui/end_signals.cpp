#include "ui/end_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "export/temp_file_cleanup.h"
#include "platform/end_signals.h"

namespace corvell {

EndSignals::EndSignals() {
  const sigset_t watched = platform::EndSignalsNotIgnored();
  fd_ = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without the descriptor nothing would ever read them: they are left to their handlers.
  if (fd_ >= 0) pthread_sigmask(SIG_BLOCK, &watched, nullptr);
}

EndSignals::~EndSignals() {
  if (fd_ >= 0) ::close(fd_);
}

void EndSignals::Watch(void (*handler)(int)) {
  handler_ = handler;
  if (fd_ < 0) return;
  auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { ReadPending(); });
}

void EndSignals::ReadPending() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd_, &info, sizeof(info));
    if (got != static_cast<ssize_t>(sizeof(info))) {
      if (got < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing left
    }
    handler_(static_cast<int>(info.ssi_signo));
  }
}

void EndSignals::RaiseDefault(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::raise(signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace corvell
