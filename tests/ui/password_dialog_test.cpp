/*
 * Tests TPasswordDialog against the process-wide password list of TSession::Default(). The fixture
 * empties that list before and after every test, and its teardown clears the session's prompt, so
 * a prompt installed by one test cannot answer PromptForPassword in a later one. One test drives
 * the buttons step by step, and another goes through the session's prompt.
 */
#include "ui/qt/password_dialog.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "tableaccess/ttable.h"
#include "tests/ui/ui_test_support.h"

namespace corvell {
namespace {

// Linear search of the session's current password list.
bool HasPassword(const std::string& password) {
  const auto& list = TSession::Default().Passwords();
  return std::find(list.begin(), list.end(), password) != list.end();
}

class PasswordDialogTest : public testing::Test {
 protected:
  void SetUp() override { TSession::Default().RemoveAllPasswords(); }
  void TearDown() override {
    TSession::Default().RemoveAllPasswords();
    TSession::Default().SetPasswordPrompt(nullptr);
  }
};

TEST_F(PasswordDialogTest, CaptionsMaskAndDefaults) {
  TPasswordDialog dialog(TSession::Default());
  EXPECT_EQ(dialog.windowTitle(), "Enter password");
  EXPECT_EQ(dialog.Group->title(), "Password");
  EXPECT_EQ(dialog.AddButton->text(), "&Add");
  EXPECT_EQ(dialog.RemoveButton->text(), "&Remove");
  EXPECT_EQ(dialog.RemoveAllButton->text(), "Re&move all");
  EXPECT_EQ(dialog.OKButton->text(), "&OK");
  EXPECT_EQ(dialog.CancelButton->text(), "Cancel");
  EXPECT_TRUE(dialog.OKButton->isDefault());
  EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog.Password->parentWidget(), dialog.Group);
  EXPECT_EQ(dialog.Password->echoMode(), QLineEdit::Password);
  dialog.show();
  dialog.Password->setText("sec");
  // The three typed characters show as three mask characters.
  EXPECT_EQ(dialog.Password->displayText(), "***");
}

// Each step: an action, then the enabled state of Add/Remove/OK and the session's passwords.
TEST_F(PasswordDialogTest, ButtonsFollowTheEditAndChangeTheSessionPasswords) {
  // All steps act on this one dialog in order. OK follows the edit only until the first Add; after
  // that it stays enabled even when the edit is empty, as the "add" and "remove all" rows show.
  // Add and Remove clear the edit after they change the list.
  TPasswordDialog dialog(TSession::Default());
  struct Step {
    const char* what;
    std::function<void(TPasswordDialog&)> act;
    bool add_remove;
    bool ok;
    const char* edit;
    std::vector<std::string> passwords;
  } const steps[] = {
      {"start", [](TPasswordDialog&) {}, false, false, "", {}},
      {"type", [](TPasswordDialog& d) { d.Password->setText("alpha"); }, true, true, "alpha", {}},
      {"erase", [](TPasswordDialog& d) { d.Password->clear(); }, false, false, "", {}},
      {"type again",
       [](TPasswordDialog& d) { d.Password->setText("alpha"); },
       true,
       true,
       "alpha",
       {}},
      {"add", [](TPasswordDialog& d) { d.AddButton->click(); }, false, true, "", {"alpha"}},
      {"type 2",
       [](TPasswordDialog& d) { d.Password->setText("beta"); },
       true,
       true,
       "beta",
       {"alpha"}},
      {"add 2",
       [](TPasswordDialog& d) { d.AddButton->click(); },
       false,
       true,
       "",
       {"alpha", "beta"}},
      {"type 1",
       [](TPasswordDialog& d) { d.Password->setText("alpha"); },
       true,
       true,
       "alpha",
       {"alpha", "beta"}},
      {"remove", [](TPasswordDialog& d) { d.RemoveButton->click(); }, false, true, "", {"beta"}},
      {"remove all", [](TPasswordDialog& d) { d.RemoveAllButton->click(); }, false, true, "", {}},
  };
  // Each step first acts, then checks the four expectations against the state that action left
  // behind.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(dialog);
    EXPECT_EQ(dialog.AddButton->isEnabled(), step.add_remove);
    EXPECT_EQ(dialog.RemoveButton->isEnabled(), step.add_remove);
    EXPECT_EQ(dialog.OKButton->isEnabled(), step.ok);
    EXPECT_EQ(dialog.Password->text().toStdString(), step.edit);
    EXPECT_EQ(TSession::Default().Passwords(), step.passwords);
  }
}

TEST_F(PasswordDialogTest, PromptOfTheSessionConfirmsOrCancels) {
  // With the prompt installed, PromptForPassword shows a TPasswordDialog modally; the
  // ModalAnswerer below answers it.
  InstallPasswordPrompt(TSession::Default());
  struct Case {
    const char* what;
    bool confirm;
    bool result;
    bool kept;
  } const cases[] = {{"OK", true, true, true}, {"Escape", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list is emptied at the start of each case, so "kept" shows only what this case's answer
    // added.
    TSession::Default().RemoveAllPasswords();
    uitest::ModalAnswerer answerer([&](QWidget& modal) {
      auto* dialog = qobject_cast<TPasswordDialog*>(&modal);
      ASSERT_NE(dialog, nullptr);
      dialog->Password->setText("gamma");
      if (c.confirm) {
        dialog->OKButton->click();
      } else {
        // The Escape key is sent to the dialog itself, which rejects it the way a user's key press
        // would.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &escape);
      }
    });
    EXPECT_EQ(TSession::Default().PromptForPassword(), c.result);
    EXPECT_EQ(HasPassword("gamma"), c.kept);
  }
}

}  // namespace
}  // namespace corvell
