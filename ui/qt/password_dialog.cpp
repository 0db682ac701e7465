/*
 * Builds the password dialog's widgets and forwards each button to PasswordEntry, which holds the
 * decisions. The dialog itself only reads the edit, clears it and sets which buttons are enabled.
 * Every text change and every Add or Remove asks the entry again which buttons to enable.
 * InstallPasswordPrompt registers a session callback that runs the dialog modally on each request
 * and then hands the keyboard back to the owner.
 */
#include "ui/qt/password_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "tableaccess/ttable.h"
#include "ui/logic/window_design.h"
#include "ui/qt/window_focus.h"

namespace corvell {

TPasswordDialog::TPasswordDialog(TSession& session, QWidget* parent)
    : QDialog(parent), entry_(session) {
  setObjectName("PasswordDialog");
  setWindowTitle(design::kPasswordCaption);
  setWindowModality(Qt::ApplicationModal);

  Group = new QGroupBox(design::kPasswordGroupCaption, this);
  Password = new QLineEdit(Group);
  Password->setObjectName("Password");
  Password->setEchoMode(QLineEdit::Password);
  Password->setStyleSheet("lineedit-password-character: 42;");  // every character shows as "*"
  AddButton = new QPushButton(design::kAddCaption, Group);
  RemoveButton = new QPushButton(design::kRemoveCaption, Group);
  RemoveAllButton = new QPushButton(design::kRemoveAllCaption, Group);
  // Only OK is the default button, so Return in the edit presses OK rather than a focused group
  // button.
  for (QPushButton* button : {AddButton, RemoveButton, RemoveAllButton}) {
    button->setAutoDefault(false);
  }

  auto* group_buttons = new QHBoxLayout;
  group_buttons->addWidget(AddButton);
  group_buttons->addWidget(RemoveButton);
  group_buttons->addWidget(RemoveAllButton);
  auto* group_layout = new QVBoxLayout(Group);
  group_layout->addWidget(Password);
  group_layout->addLayout(group_buttons);

  OKButton = new QPushButton(design::kOKCaption, this);
  OKButton->setDefault(true);
  CancelButton = new QPushButton(design::kCancelCaption, this);
  CancelButton->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Group);
  layout->addLayout(buttons);

  connect(Password, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddClick(); });
  connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveClick(); });
  connect(RemoveAllButton, &QPushButton::clicked, this, [this] { RemoveAllClick(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKClick(); });
  // Escape rejects the dialog as well (QDialog's own key handling).
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  UpdateButtons();
}

TPasswordDialog::~TPasswordDialog() { Password->clear(); }

std::string TPasswordDialog::Typed() const { return Password->text().toStdString(); }

void TPasswordDialog::UpdateButtons() {
  // The entry gets only whether the edit holds text; the enabled states come back from it.
  const PasswordEntry::Buttons enabled = entry_.Enabled(!Password->text().isEmpty());
  AddButton->setEnabled(enabled.add);
  RemoveButton->setEnabled(enabled.remove);
  OKButton->setEnabled(enabled.ok);
}

void TPasswordDialog::AddClick() {
  entry_.Add(Typed());
  Password->clear();
  // Called even though clear may already have triggered it, since clear sends textChanged only
  // when text was present.
  UpdateButtons();
  Password->setFocus();
}

void TPasswordDialog::RemoveClick() {
  entry_.Remove(Typed());
  Password->clear();
  UpdateButtons();
  Password->setFocus();
}

void TPasswordDialog::RemoveAllClick() {
  entry_.RemoveAll();
  // Focus goes back to the edit so the next password can be typed at once.
  Password->setFocus();
}

void TPasswordDialog::OKClick() {
  // Confirm gets the typed text, which may be empty; the edit is emptied before the dialog closes.
  entry_.Confirm(Typed());
  Password->clear();
  accept();
}

void InstallPasswordPrompt(TSession& session, QWidget* owner) {
  // The QPointer reads null once the owner is deleted, so a later prompt gets a parentless dialog.
  session.SetPasswordPrompt([owner = QPointer<QWidget>(owner)](TSession& asking) {
    bool confirmed = false;
    {
      TPasswordDialog dialog(asking, owner.data());
      confirmed = dialog.exec() == QDialog::Accepted;
    }
    // The keyboard goes back to the owner, also without a window manager.
    GiveKeyboardTo(owner.data());
    return confirmed;
  });
}

}  // namespace corvell
