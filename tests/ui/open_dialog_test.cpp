// The Open dialog as a user meets it: typed into with real key events, confirmed with Return,
// cancelled with Escape; the menu reached with Alt+F afterwards.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/px_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;
using uitest::CwdGuard;
using uitest::ModalAnswerer;
using uitest::TempDir;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

QLineEdit* NameBox(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>("fileNameEdit"); }

std::vector<QAbstractItemView*> VisibleSuggestionLists(QFileDialog& dialog) {
  std::vector<QAbstractItemView*> shown;
  for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
    if (completer->popup() != nullptr && completer->popup()->isVisible()) {
      shown.push_back(completer->popup());
    }
  }
  return shown;
}

// Makes the dialog the active window, as the display does for a newly shown dialog, and waits
// until it lists its folder, as a user does before typing.
void WaitUntilReady(QFileDialog& dialog) {
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* model = dialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  const QString folder = dialog.directory().absolutePath();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) > 0; }, 5000));
  ASSERT_TRUE(NameBox(dialog)->hasFocus());
}

// Answers the Open dialog once with `answer` (run while the dialog is open); message boxes are
// recorded and closed.
class DialogAnswer {
 public:
  explicit DialogAnswer(std::function<void(QFileDialog&)> answer)
      : answerer_([this, answer = std::move(answer)](QWidget& modal) {
          auto* dialog = qobject_cast<QFileDialog*>(&modal);
          if (dialog == nullptr || answered_) return;
          answered_ = true;
          answer(*dialog);
        }) {}
  bool Answered() const { return answered_; }
  const std::vector<uitest::SeenBox>& Boxes() const { return answerer_.boxes; }

 private:
  bool answered_ = false;
  ModalAnswerer answerer_;
};

class OpenDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::current_path(dir_.path());
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  // Alt+F, then a key in the File menu, through the window system as the display sends them.
  void ChooseFromFileMenu(char key) {
    QTest::keyClick(window_.windowHandle(), Qt::Key_F, Qt::AltModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), window_.File1) << "Alt+F did not open File";
    QTest::keyClick(window_.File1->windowHandle(), key);
  }

  CwdGuard cwd_;
  TempDir dir_;
  TApplication application_{"corvell"};
  Tf_VizOzi window_{application_};
};

// A full path typed while the suggestion list shows, then Return: the export runs, no popup of
// the dialog is left, and the main window takes keys again (Alt+F, X ends the program).
TEST_F(OpenDialogTest, ReturnWhileSuggestionsShowLeavesNoPopupAndTheMenuTakesKeys) {
  constexpr size_t kRecords = 30;
  std::vector<pxfixture::ExportRecord> rows;
  for (size_t i = 0; i < kRecords; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, kRecords, 5));
  pxfixture::WriteExportLayoutTable((dir_.path() / "INVENT.DB").string(), rows);
  // Typed without its extension: the dialog adds ".db", the table file is INVENT.DB.
  const std::string typed = (dir_.path() / "INVENT").string();

  DialogAnswer answer([&](QFileDialog& dialog) {
    WaitUntilReady(dialog);
    // As a user does, the last letter is typed again until the list shows: the dialog reads
    // folders in a thread of its own and suggests only what it has read.
    QLineEdit* name_box = NameBox(dialog);
    QTest::keyClicks(name_box, QString::fromStdString(typed));
    for (int tries = 0; tries < 100 && VisibleSuggestionLists(dialog).empty(); ++tries) {
      QTest::qWait(50);
      QTest::keyClick(name_box, Qt::Key_Backspace);
      QTest::keyClick(name_box, typed.back());
    }
    ASSERT_EQ(name_box->text().toStdString(), typed);
    ASSERT_EQ(VisibleSuggestionLists(dialog).size(), 1u) << "the suggestion list is not shown";
    QTest::keyClick(name_box, Qt::Key_Return);
  });
  ChooseFromFileMenu('o');
  ASSERT_TRUE(answer.Answered());
  EXPECT_TRUE(answer.Boxes().empty());
  EXPECT_EQ(window_.FileName(), typed + ".db");
  const std::string written = ReadFile(dir_.path() / "INVENT.TXT");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), static_cast<long>(kRecords));

  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_TRUE(VisibleSuggestionLists(*window_.OpenDialog1).empty());
  ChooseFromFileMenu('x');
  QCoreApplication::processEvents();
  EXPECT_TRUE(application_.Terminated());
}

// Cancel leaves the next Open as the one before: the name box and the folder it starts in.
TEST_F(OpenDialogTest, CancelLeavesTheNameBoxAndTheStartingFolderAsBefore) {
  fs::create_directories(dir_.path() / "tables" / "deeper");
  const QString start = QDir::currentPath();
  const QString tables = QString::fromStdString((dir_.path() / "tables").string());
  const std::string confirmed = (tables + "/NEW.db").toStdString();
  struct Step {
    const char* what;
    QString folder;         // the folder the dialog starts in
    QString name;           // what the name box holds at the start
    QString browse;         // a folder typed and entered with Return ("" = none)
    QString typed;          // then typed into the name box
    bool confirm;           // Return confirms it; otherwise Escape cancels
    std::string file_name;  // FileName afterwards
  };
  const Step steps[] = {
      {"browse, type, cancel", start, "", "tables", "sales", false, ""},
      {"as at first", start, "", "", tables + "/NEW", true, confirmed},
      {"browse, type, cancel after a confirmation", tables, "NEW.db", "deeper", "other", false,
       confirmed},
      {"as after the confirmation", tables, "NEW.db", "", "", false, confirmed},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    DialogAnswer answer([&](QFileDialog& dialog) {
      WaitUntilReady(dialog);
      QLineEdit* name_box = NameBox(dialog);
      EXPECT_EQ(dialog.directory().absolutePath().toStdString(), step.folder.toStdString());
      EXPECT_EQ(name_box->text().toStdString(), step.name.toStdString());
      name_box->selectAll();
      if (!step.browse.isEmpty()) {
        QTest::keyClicks(name_box, step.browse);
        QTest::keyClick(name_box, Qt::Key_Return);
        ASSERT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.directory().absolutePath().endsWith("/" + step.browse));
      }
      QTest::keyClicks(name_box, step.typed);
      QTest::keyClick(name_box, step.confirm ? Qt::Key_Return : Qt::Key_Escape);
    });
    ChooseFromFileMenu('o');
    ASSERT_TRUE(answer.Answered());
    EXPECT_FALSE(window_.OpenDialog1->isVisible());
    // The confirmed table does not exist: its run fails with an error box.
    EXPECT_EQ(answer.Boxes().size(), step.confirm ? 1u : 0u);
    EXPECT_EQ(window_.FileName(), step.file_name);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

// The dialog shows its one file type as "QVR Tables" and lists the tables whatever the case of
// their extension; it sits centred horizontally, its top at a third of the height left free, and
// belongs to the main window.
TEST_F(OpenDialogTest, TypeListPlaceAndOwner) {
  for (const char* name : {"A.DB", "b.db", "C.Db", "notes.txt"}) {
    std::ofstream(dir_.path() / name) << "x";
  }
  DialogAnswer answer([&](QFileDialog& dialog) {
    WaitUntilReady(dialog);
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->currentText(), "QVR Tables");
    auto* model = dialog.findChild<QFileSystemModel*>();
    const QModelIndex folder = model->index(dialog.directory().absolutePath());
    QStringList listed;
    for (int row = 0; row < model->rowCount(folder); ++row) {
      listed << model->index(row, 0, folder).data().toString();
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"A.DB", "C.Db", "b.db"}));

    const QRect free = dialog.screen()->availableGeometry();
    const QRect outer = dialog.frameGeometry();
    EXPECT_EQ(outer.x(), free.x() + (free.width() - outer.width()) / 2);
    EXPECT_EQ(outer.y(), free.y() + (free.height() - outer.height()) / 3);
    EXPECT_EQ(dialog.parentWidget(), &window_);
    EXPECT_EQ(dialog.windowHandle()->transientParent(), window_.windowHandle());
    QTest::keyClick(NameBox(dialog), Qt::Key_Escape);
  });
  ChooseFromFileMenu('o');
  ASSERT_TRUE(answer.Answered());
}

}  // namespace
}  // namespace corvell
