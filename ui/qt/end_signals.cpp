/*
 * Watch stores the handler and attaches an application-owned read notifier to the queue's
 * descriptor; each notification makes ReadPending drain the queue into the handler.
 */
#include "ui/qt/end_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace corvell {

EndSignals::EndSignals() = default;

EndSignals::~EndSignals() = default;

void EndSignals::Watch(void (*handler)(int)) {
  handler_ = handler;
  // Without a descriptor nothing is watched.
  if (queue_.Descriptor() < 0) return;
  auto* notifier =
      new QSocketNotifier(queue_.Descriptor(), QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { ReadPending(); });
}

void EndSignals::ReadPending() {
  while (const int signal_number = queue_.Next()) handler_(signal_number);
}

}  // namespace corvell
