// TPasswordDialog: asks for the passwords of protected tables and keeps them in the session
// (the decisions are PasswordEntry's; this is its Qt face).
//
// A group "Password" holds a masked edit and the buttons Add (adds the edit's text to the
// session's passwords and clears the edit), Remove (removes it and clears the edit) and Remove
// all; below it OK (adds the edit's text, if any, and confirms) and Cancel (Escape). Add and
// Remove are enabled only while the edit holds text; OK while it holds text or after Add was
// used. Passwords go to the session in the ANSI code page of table texts. The dialog never
// shows, logs or keeps a password beyond handing it to the session.
#pragma once

#include <QDialog>
#include <string>

#include "ui/logic/password_entry.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace corvell {

class TSession;

class TPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TPasswordDialog(TSession& session, QWidget* parent = nullptr);
  ~TPasswordDialog() override;

  QGroupBox* Group = nullptr;
  QLineEdit* Password = nullptr;
  QPushButton* AddButton = nullptr;
  QPushButton* RemoveButton = nullptr;
  QPushButton* RemoveAllButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  std::string Typed() const;
  void UpdateButtons();
  void AddClick();
  void RemoveClick();
  void RemoveAllClick();
  void OKClick();

  PasswordEntry entry_;
};

// Makes the session show this dialog (modal to the application, owned by `owner`: the main
// window, so that the dialog stays with it and has no task-bar entry of its own) whenever a
// protected table needs a password. True when the user confirmed.
void InstallPasswordPrompt(TSession& session, QWidget* owner = nullptr);

}  // namespace corvell
