#include "ui/password_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/code_page.h"
#include "engine/engine.h"
#include "tableaccess/ttable.h"

namespace corvell {

namespace {

// A password as tables keep it: in the ANSI code page, like every text of a table. One with
// characters that the code page lacks goes to the session as typed (UTF-8).
std::string PasswordBytes(const QString& text) {
  const std::string typed = text.toStdString();
  const std::string& ansi_name = engine::AnsiCodePage();
  std::string ansi = engine::ConvertText(typed, "UTF-8", ansi_name);
  if (engine::ConvertText(ansi, ansi_name, "UTF-8") == typed) return ansi;
  return typed;
}

}  // namespace

TPasswordDialog::TPasswordDialog(TSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setObjectName("PasswordDialog");
  setWindowTitle("Enter password");
  setWindowModality(Qt::ApplicationModal);

  Group = new QGroupBox("Password", this);
  Password = new QLineEdit(Group);
  Password->setObjectName("Password");
  Password->setEchoMode(QLineEdit::Password);
  Password->setStyleSheet("lineedit-password-character: 42;");  // every character shows as "*"
  AddButton = new QPushButton("&Add", Group);
  RemoveButton = new QPushButton("&Remove", Group);
  RemoveAllButton = new QPushButton("Re&move all", Group);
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

  OKButton = new QPushButton("&OK", this);
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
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

void TPasswordDialog::UpdateButtons() {
  const bool has_text = !Password->text().isEmpty();
  AddButton->setEnabled(has_text);
  RemoveButton->setEnabled(has_text);
  OKButton->setEnabled(has_text || added_);
}

void TPasswordDialog::AddClick() {
  session_.AddPassword(PasswordBytes(Password->text()));
  added_ = true;
  Password->clear();
  UpdateButtons();
  Password->setFocus();
}

void TPasswordDialog::RemoveClick() {
  session_.RemovePassword(PasswordBytes(Password->text()));
  Password->clear();
  UpdateButtons();
  Password->setFocus();
}

void TPasswordDialog::RemoveAllClick() {
  session_.RemoveAllPasswords();
  Password->setFocus();
}

void TPasswordDialog::OKClick() {
  if (!Password->text().isEmpty()) session_.AddPassword(PasswordBytes(Password->text()));
  Password->clear();
  accept();
}

void InstallPasswordPrompt(TSession& session, QWidget* owner) {
  session.SetPasswordPrompt([owner = QPointer<QWidget>(owner)](TSession& asking) {
    TPasswordDialog dialog(asking, owner.data());
    return dialog.exec() == QDialog::Accepted;
  });
}

}  // namespace corvell
