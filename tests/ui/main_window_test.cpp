/*
 * Checks the main window Tf_VizOzi as it is built: its geometry, fonts and menu, the progress
 * gauge and label that stay hidden, and how File > Open sets up its dialog and records the chosen
 * name. Each test makes its own TApplication and window. Tests that confirm a table first take a
 * CwdGuard and a TempDir, because a confirmed Open moves the current directory to the table's
 * folder when that folder exists. A dialog run is either replaced through SetDialogRunner, which
 * gets the configured QFileDialog and returns whether it was accepted, or left real and answered
 * by a ModalAnswerer callback, which also records every message box shown.
 */
#include "ui/qt/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>

#include "tests/ui/ui_test_support.h"
#include "ui/qt/application.h"
#include "ui/qt/gauge.h"
#include "ui/qt/label.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;
using uitest::CwdGuard;
using uitest::EventWatch;
using uitest::ModalAnswerer;
using uitest::TempDir;

TEST(MainWindowTest, DesignedLayoutComponentsAndMenu) {
  TApplication application("corvell");
  Tf_VizOzi window(application);
  // The Show counters are attached before show() on purpose: a gauge or label that is shown and
  // then hidden at once would still be counted here.
  int gauge_shows = 0;
  int label_shows = 0;
  EventWatch gauge_watch(*window.g_Progress, QEvent::Show, [&] { ++gauge_shows; });
  EventWatch label_watch(*window.l_Progress, QEvent::Show, [&] { ++label_shows; });
  window.show();
  QCoreApplication::processEvents();

  EXPECT_EQ(window.objectName(), "f_VizOzi");
  EXPECT_EQ(window.windowTitle(), "Corvell");
  EXPECT_EQ(window.frameGeometry(), QRect(703, 167, 348, 154));  // no frame offscreen
  EXPECT_EQ(window.font().pixelSize(), 13);
  EXPECT_FALSE(window.font().bold() || window.font().italic());
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.Table1.Name(), "Table1");

  // Never shown at start, not even for a moment.
  EXPECT_FALSE(window.g_Progress->isVisible());
  EXPECT_FALSE(window.l_Progress->isVisible());
  // Zero Show events prove more than isVisible() does, since a widget shown and then hidden again
  // would also report false.
  EXPECT_EQ(gauge_shows, 0);
  EXPECT_EQ(label_shows, 0);
  EXPECT_EQ(window.g_Progress->geometry(), QRect(54, 18, 219, 25));
  EXPECT_EQ(window.l_Progress->geometry(), QRect(56, 48, 219, 16));
  EXPECT_EQ(window.g_Progress->font().pixelSize(), 13);
  EXPECT_EQ(window.l_Progress->Caption(), "l_Progress");
  EXPECT_EQ(window.g_Progress->ForeColor(), QColor(0, 0, 255));
  EXPECT_EQ(window.g_Progress->MinValue(), 0);
  EXPECT_EQ(window.g_Progress->MaxValue(), 100);

  // Nothing is anchored: resizing leaves gauge and label where they are.
  window.resize(700, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.g_Progress->geometry(), QRect(54, 18, 219, 25));
  EXPECT_EQ(window.l_Progress->geometry(), QRect(56, 48, 219, 16));

  EXPECT_EQ(window.MainMenu1->objectName(), "MainMenu1");
  EXPECT_EQ(window.menuBar(), window.MainMenu1);
  ASSERT_EQ(window.MainMenu1->actions().size(), 1);
  // The menu bar holds a single entry, the File menu's own menuAction, so every other command is
  // reached through File.
  EXPECT_EQ(window.MainMenu1->actions().front(), window.File1->menuAction());
  // For each entry the expected access key comes from the ampersand in its caption: "E&xit" gives
  // Alt+X through QKeySequence::mnemonic, and the separator's empty text gives an empty sequence.
  struct Entry {
    QAction* action;
    const char* name;
    const char* caption;
    QKeySequence access_key;
  } const entries[] = {
      {window.File1->menuAction(), "File1", "&File", QKeySequence(Qt::ALT | Qt::Key_F)},
      {window.Open1, "Open1", "&Open", QKeySequence(Qt::ALT | Qt::Key_O)},
      {window.N1, "N1", "", QKeySequence()},
      {window.Exit1, "Exit1", "E&xit", QKeySequence(Qt::ALT | Qt::Key_X)},
  };
  const QList<QAction*> items = window.File1->actions();
  ASSERT_EQ(items.size(), 3);
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.action->objectName(), entry.name);
    EXPECT_EQ(entry.action->text(), entry.caption);
    EXPECT_EQ(QKeySequence::mnemonic(entry.action->text()), entry.access_key);
    // Access keys come from the captions alone; no action carries a separate shortcut.
    EXPECT_TRUE(entry.action->shortcuts().isEmpty());
    EXPECT_TRUE(entry.action->isEnabled() && entry.action->isVisible());
  }
  EXPECT_EQ(items[0], window.Open1);
  EXPECT_TRUE(items[1] == window.N1 && window.N1->isSeparator());
  EXPECT_EQ(items[2], window.Exit1);
}

TEST(MainWindowTest, OpenDialogSettingsPrefillAndCurrentDirectory) {
  CwdGuard cwd;
  TempDir dir;
  fs::create_directory(dir.path() / "tables");
  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.show();

  // The expected title is Qt's own title for a non-native open dialog in AnyFile mode, taken from
  // a plain dialog set up the same way rather than written out.
  const QString default_open_caption = [] {
    QFileDialog plain;
    plain.setOption(QFileDialog::DontUseNativeDialog, true);
    plain.setAcceptMode(QFileDialog::AcceptOpen);
    plain.setFileMode(QFileDialog::AnyFile);
    return plain.windowTitle();
  }();

  // Each answer: what the name box held on opening, what the user types, and whether they
  // confirm.
  struct Step {
    std::string typed;
    bool confirm;
    std::string prefilled;  // the name box's path when the dialog opened ("" = empty)
    std::string file_name;  // FileName afterwards
  };
  const std::string tables = (dir.path() / "tables").string();
  // The steps run in order on one window, and each builds on the one before it. Step two confirms
  // "sales" and FileName gets ".db" added. Step three shows that path prefilled, and its cancel
  // keeps it. Step four replaces it with "NEW.DB", whose extension is not added a second time.
  const Step steps[] = {
      {"", false, "", ""},                                  // cancel: nothing changes
      {tables + "/sales", true, "", tables + "/sales.db"},  // the extension is completed
      {"", false, tables + "/sales.db", tables + "/sales.db"},
      {tables + "/NEW.DB", true, tables + "/sales.db", tables + "/NEW.DB"},
  };
  // The answerer lives across all steps, so its box list grows over the loop; each step compares
  // against the count taken just before its trigger.
  ModalAnswerer boxes;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed);
    std::string prefilled;
    int runs = 0;
    // The runner stands in for the modal run. It checks the dialog's settings, reads the name
    // box's first selected path (value(0) gives an empty string when none is selected), selects
    // the typed path only when confirming, and returns that choice as the accept result.
    window.SetDialogRunner([&](QFileDialog& dialog) {
      ++runs;
      EXPECT_EQ(dialog.objectName(), "OpenDialog1");
      EXPECT_EQ(dialog.nameFilters(), QStringList{"QVR Tables (*.db)"});
      EXPECT_EQ(dialog.defaultSuffix(), "db");
      EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
      EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);  // no existence checks
      EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(dialog.windowTitle(), default_open_caption);
      const QStringList selected = dialog.selectedFiles();
      if (!step.prefilled.empty()) {
        prefilled = selected.value(0).toStdString();
      }
      if (step.confirm) dialog.selectFile(QString::fromStdString(step.typed));
      return step.confirm;
    });
    const size_t boxes_before = boxes.boxes.size();
    window.Open1->trigger();
    // Each trigger runs the dialog exactly once.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(prefilled, step.prefilled);
    EXPECT_EQ(window.FileName(), step.file_name);
    if (step.confirm) {
      // The table does not exist: the run fails at its open and the error box says so; the
      // export file would have landed in the chosen file's folder.
      EXPECT_EQ(fs::current_path(), fs::path(tables));
      ASSERT_EQ(boxes.boxes.size(), boxes_before + 1);
      EXPECT_EQ(boxes.boxes.back().title, "corvell");
      EXPECT_TRUE(window.Open1->isEnabled());  // re-enabled after the failed run
    } else {
      EXPECT_EQ(boxes.boxes.size(), boxes_before);
    }
  }
}

// The real modal dialog runs here. The callback types into Qt's internal "fileNameEdit" box and
// calls accept() directly, so a name in a folder that does not exist is taken as typed, with ".db"
// added.
TEST(MainWindowTest, RealDialogAcceptsATypedNameThatDoesNotExist) {
  CwdGuard cwd;
  TempDir dir;
  const fs::path before = fs::current_path();
  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.show();
  const std::string typed = (dir.path() / "missing" / "sales").string();
  bool dialog_seen = false;
  ModalAnswerer answerer([&](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    ASSERT_NE(dialog, nullptr);
    dialog_seen = true;
    auto* name_box = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name_box, nullptr);
    name_box->setText(QString::fromStdString(typed));
    static_cast<QDialog*>(dialog)->accept();  // as the Open button does
  });
  window.Open1->trigger();
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(window.FileName(), typed + ".db");
  // The folder does not exist either: the current directory stays, the run fails with a box.
  EXPECT_EQ(fs::current_path(), before);
  // The one box is the error of the failed run.
  ASSERT_EQ(answerer.boxes.size(), 1u);
}

}  // namespace
}  // namespace corvell
