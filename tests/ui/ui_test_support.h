// Helpers of the desktop program's tests: answering modal boxes and watching widgets.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvell::uitest {

// A fresh temporary folder, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvell-ui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Keeps the process's current directory for the test.
class CwdGuard {
 public:
  CwdGuard() : saved_(std::filesystem::current_path()) {}
  ~CwdGuard() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// What a modal message box showed.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* owner = nullptr;          // the parent widget
  QWindow* transient_for = nullptr;  // the window it is transient for
};

// Answers every modal widget that opens while it lives: a message box is recorded and closed
// with OK; any other modal widget goes to `other` (which must close it), or is rejected.
class ModalAnswerer : public QObject {
 public:
  explicit ModalAnswerer(std::function<void(QWidget&)> other = nullptr) : other_(std::move(other)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start(5);
  }

  std::vector<SeenBox> boxes;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back(
          {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
           box->windowModality(), box->parentWidget(),
           box->windowHandle() != nullptr ? box->windowHandle()->transientParent() : nullptr});
      box->done(QMessageBox::Ok);
    } else if (other_) {
      other_(*modal);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    }
  }

  std::function<void(QWidget&)> other_;
  QTimer timer_;
};

// Calls `on_event` for every event of one type that a widget receives.
class EventWatch : public QObject {
 public:
  EventWatch(QObject& target, QEvent::Type type, std::function<void()> on_event)
      : type_(type), on_event_(std::move(on_event)) {
    target.installEventFilter(this);
  }
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == type_) on_event_();
    return false;
  }

 private:
  QEvent::Type type_;
  std::function<void()> on_event_;
};

}  // namespace corvell::uitest
