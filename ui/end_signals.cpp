#include "ui/end_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>

namespace corvell {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

bool IgnoredAtStart(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

EndSignals::EndSignals() {
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal_number : kEndSignals) {
    if (!IgnoredAtStart(signal_number)) sigaddset(&watched, signal_number);
  }
  fd_ = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without the descriptor nothing would ever read them: they are left to their handlers.
  if (fd_ >= 0) pthread_sigmask(SIG_BLOCK, &watched, nullptr);
}

EndSignals::~EndSignals() {
  delete notifier_.data();
  if (fd_ >= 0) ::close(fd_);
}

void EndSignals::Watch(std::function<void(int)> handler) {
  handler_ = std::move(handler);
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(),
                   [this] { ReadPending(); });
}

void EndSignals::ReadPending() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd_, &info, sizeof(info));
    if (got != static_cast<ssize_t>(sizeof(info))) {
      if (got < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing left
    }
    if (handler_) handler_(static_cast<int>(info.ssi_signo));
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
