// Export runs driven through the main window: the Open command with the dialog's answer given by
// the test, the window's progress display, the refusal of a second run, and Exit during a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/export_run.h"
#include "tableaccess/ttable.h"
#include "tests/support/px_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/application.h"
#include "ui/qt/gauge.h"
#include "ui/qt/label.h"
#include "ui/qt/main_window.h"
#include "ui/qt/password_dialog.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;
using uitest::CwdGuard;
using uitest::EventWatch;
using uitest::ModalAnswerer;
using uitest::TempDir;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A view that only lets the run go on: for the reference export.
class QuietView : public ProgressView {
 public:
  int Progress() const override { return progress_; }
  void SetProgress(int value) override { progress_ = std::clamp(value, 0, 100); }
  void SetGaugeVisible(bool) override {}
  void SetLabelVisible(bool) override {}
  void SetLabelCaption(const std::string&) override {}
  void ProcessMessages() override {}

 private:
  int progress_ = 0;
};

// A table of `records` generated records of the export layout at dir/INVENT.DB, and the export
// file that the run writes for it when called directly (written into dir/reference).
struct Fixture {
  fs::path table;
  std::string expected;
};

Fixture MakeTable(const fs::path& dir, size_t records) {
  std::vector<pxfixture::ExportRecord> rows;
  for (size_t i = 0; i < records; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, records, 7));
  Fixture fixture;
  fixture.table = dir / "INVENT.DB";
  pxfixture::WriteExportLayoutTable(fixture.table.string(), rows);
  const fs::path reference = dir / "reference";
  fs::create_directory(reference);
  TTable table;
  QuietView view;
  ExportTable(table, fixture.table.string(), view, ExportOptions{reference.string()});
  fixture.expected = ReadFile(reference / "INVENT.TXT");
  return fixture;
}

void AnswerWith(Tf_VizOzi& window, const fs::path& path, int* runs = nullptr,
                std::function<void()> before_run = nullptr) {
  window.SetDialogRunner([path, runs, before_run](QFileDialog& dialog) {
    if (runs != nullptr) ++*runs;
    dialog.selectFile(QString::fromStdString(path.string()));
    if (before_run) before_run();
    return true;
  });
}

// Runs an export of `records` records through Open and records what the window showed.
TEST(ExportWindowTest, FullExportThroughOpenShowsProgressAndWritesBesideTheTable) {
  struct Case {
    size_t records;
    const char* first_painted;  // first label text seen on the screen ("" = none)
    const char* last_text;      // the label's text after the run
  } const cases[] = {
      {0, "", "l_Progress"},
      {1, "", "l_Progress"},
      {150, "1/150", "149/150"},
      {2500, "25/2500", "2475/2500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    CwdGuard cwd;
    TempDir dir;
    const Fixture fixture = MakeTable(dir.path(), c.records);
    ASSERT_EQ(c.records == 0, fixture.expected.empty());

    TApplication application("corvell");
    Tf_VizOzi window(application);
    window.SetPassInterval(std::chrono::milliseconds(0));  // a message pass at every record
    window.show();
    QCoreApplication::processEvents();
    std::vector<QString> painted;
    std::vector<int> gauge_painted;
    bool shown_during_run = false;
    EventWatch label_paints(*window.l_Progress, QEvent::Paint, [&] {
      if (painted.empty() || painted.back() != window.l_Progress->Caption()) {
        painted.push_back(window.l_Progress->Caption());
      }
    });
    EventWatch gauge_paints(*window.g_Progress, QEvent::Paint, [&] {
      gauge_painted.push_back(window.g_Progress->Progress());
      shown_during_run = shown_during_run || window.l_Progress->isVisible();
    });
    ModalAnswerer boxes;
    AnswerWith(window, fixture.table);

    window.Open1->trigger();

    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(window.FileName(), fixture.table.string());
    EXPECT_EQ(ReadFile(dir.path() / "INVENT.TXT"), fixture.expected);
    EXPECT_FALSE(window.g_Progress->isVisible());
    EXPECT_FALSE(window.l_Progress->isVisible());
    EXPECT_TRUE(window.Open1->isEnabled());
    EXPECT_EQ(window.l_Progress->Caption(), c.last_text);
    if (*c.first_painted == '\0') {
      for (const QString& text : painted) EXPECT_EQ(text, "l_Progress");
    } else {
      ASSERT_GE(painted.size(), 2u);
      EXPECT_EQ(painted.front(), "l_Progress");  // shown with the text it had
      EXPECT_EQ(painted[1], c.first_painted);
    }
    // The gauge is redrawn at most once per percent, always rising.
    if (c.records >= 150) {
      EXPECT_TRUE(shown_during_run);
      EXPECT_LE(gauge_painted.size(), 103u);
      EXPECT_TRUE(std::is_sorted(gauge_painted.begin(), gauge_painted.end()));
      EXPECT_GE(gauge_painted.back(), 99);
    }
  }
}

// A table in another user's folder, where that user put a link at the export name to a file of
// the runner's: the export beside the table stops with one message naming the link and its
// owner, and the file behind the link stays as it was.
TEST(ExportWindowTest, AnotherUsersLinkBesideTheTableIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder and a link to another user";
  CwdGuard cwd;
  TempDir dir;
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  const Fixture fixture = MakeTable(theirs, 3);
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "the runner's own file\n"; }
  const fs::path link = theirs / "INVENT.TXT";
  fs::create_symlink(victim, link);
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);

  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.show();
  QCoreApplication::processEvents();
  ModalAnswerer boxes;
  AnswerWith(window, fixture.table);
  window.Open1->trigger();

  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes.front().text.contains("is a symbolic link of another user (nobody, uid "
                                                "65534); it is not followed"))
      << boxes.boxes.front().text.toStdString();
  EXPECT_EQ(ReadFile(victim), "the runner's own file\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(ExportWindowTest, OpenDuringARunIsRefused) {
  CwdGuard cwd;
  TempDir dir;
  const Fixture fixture = MakeTable(dir.path(), 2500);
  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.show();
  int dialog_runs = 0;
  bool checked = false;
  AnswerWith(window, fixture.table, &dialog_runs, [&] {
    // Fires in the run's first message pass.
    QTimer::singleShot(0, &window, [&] {
      checked = true;
      EXPECT_TRUE(window.ExportRunning());
      EXPECT_FALSE(window.Open1->isEnabled());
      window.Open1->trigger();
      window.Open1Click(&window);  // even a direct call starts nothing
      EXPECT_EQ(dialog_runs, 1);
    });
  });
  window.Open1->trigger();
  EXPECT_TRUE(checked);
  EXPECT_EQ(dialog_runs, 1);
  EXPECT_FALSE(window.ExportRunning());
  EXPECT_TRUE(window.Open1->isEnabled());
  EXPECT_EQ(ReadFile(dir.path() / "INVENT.TXT"), fixture.expected);
}

TEST(ExportWindowTest, ExitDuringARunLetsTheExportFinishThenEndsOnce) {
  CwdGuard cwd;
  TempDir dir;
  const Fixture fixture = MakeTable(dir.path(), 2500);
  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.SetPassInterval(std::chrono::milliseconds(0));
  window.show();
  bool asked_to_quit = false;
  AnswerWith(window, fixture.table, nullptr, [&] {
    QTimer::singleShot(0, &window, [&] {
      window.Exit1->trigger();
      window.Exit1->trigger();
      window.close();
      asked_to_quit = true;
    });
  });
  bool after_run_checked = false;
  QTimer::singleShot(0, &window, [&] {
    window.Open1->trigger();  // the whole run happens inside this handler
    EXPECT_TRUE(asked_to_quit);
    EXPECT_TRUE(application.Terminated());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(ReadFile(dir.path() / "INVENT.TXT"), fixture.expected);
    after_run_checked = true;
  });
  EXPECT_EQ(application.Run(), 0);
  EXPECT_TRUE(after_run_checked);
  EXPECT_EQ(ReadFile(dir.path() / "INVENT.TXT"), fixture.expected);
}

// Alt+F during a run opens the File menu with the greyed Open highlighted, as Windows does:
// Return chooses nothing (not Exit), and while the menu is open the run halts.
TEST(ExportWindowTest, FileMenuDuringARunHighlightsOpenAndHaltsTheRun) {
  CwdGuard cwd;
  TempDir dir;
  const Fixture fixture = MakeTable(dir.path(), 2500);
  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.SetPassInterval(std::chrono::milliseconds(0));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  bool menu_open = false;
  bool open_highlighted = false;
  bool open_after_return = false;
  int progress_at_open = -1;
  int progress_later = -2;
  AnswerWith(window, fixture.table, nullptr, [&] {
    QTimer::singleShot(0, &window, [&] {
      QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::AltModifier);
      // From here on the run's pass holds on while the menu is open.
      QTimer::singleShot(0, &window, [&] {
        menu_open = window.File1->isVisible();
        open_highlighted = window.File1->activeAction() == window.Open1;
        progress_at_open = window.g_Progress->Progress();
        QTest::keyClick(window.File1->windowHandle(), Qt::Key_Return);
        QTimer::singleShot(100, &window, [&] {
          open_after_return = window.File1->isVisible();
          progress_later = window.g_Progress->Progress();
          window.File1->close();
        });
      });
    });
  });
  window.Open1->trigger();
  EXPECT_TRUE(menu_open);
  EXPECT_TRUE(open_highlighted);
  EXPECT_TRUE(open_after_return);
  EXPECT_EQ(progress_later, progress_at_open);
  EXPECT_FALSE(application.Terminated());
  EXPECT_EQ(ReadFile(dir.path() / "INVENT.TXT"), fixture.expected);
}

// With the program's own pass interval a long run takes far fewer passes than records, yet the
// quit request made in its first pass still waits for the run's end.
TEST(ExportWindowTest, RunTakesItsPassesAtTheIntervalAndStillFinishesBeforeTheEnd) {
  CwdGuard cwd;
  TempDir dir;
  constexpr size_t kRecords = 20'000;
  const Fixture fixture = MakeTable(dir.path(), kRecords);
  TApplication application("corvell");
  Tf_VizOzi window(application);
  window.show();
  application.SetPassTimingEnabled(true);
  AnswerWith(window, fixture.table, nullptr,
             [&] { QTimer::singleShot(0, &window, [&] { window.Exit1->trigger(); }); });
  double run_ms = 0;
  QTimer::singleShot(0, &window, [&] {
    const auto start = std::chrono::steady_clock::now();
    window.Open1->trigger();
    run_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  });
  EXPECT_EQ(application.Run(), 0);
  EXPECT_EQ(ReadFile(dir.path() / "INVENT.TXT"), fixture.expected);
  const long long passes = application.Timing().calls;
  EXPECT_GE(passes, 1);
  // The interval is read on a coarse clock (ticks of a few milliseconds): allow half of it.
  const double interval_ms = static_cast<double>(Tf_VizOzi::kPassInterval.count());
  EXPECT_LE(passes, static_cast<long long>(run_ms / (interval_ms / 2)) + 2) << run_ms << " ms";
  EXPECT_LT(passes, static_cast<long long>(kRecords) / 10);
}

TEST(ExportWindowTest, ProtectedTableAsksForItsPasswordInTheDialog) {
  CwdGuard cwd;
  TempDir dir;
  std::vector<pxfixture::ExportRecord> rows;
  for (size_t i = 0; i < 40; ++i) rows.push_back(pxfixture::MakeSampleRecord(i, 40, 11));
  pxfixture::ExportTableOptions options;
  options.password =
      "Gr\xFC\xDF"
      "e42";  // Grüße42 in Windows-1252
  const fs::path table_path = dir.path() / "INVENT.DB";
  pxfixture::WriteExportLayoutTable(table_path.string(), rows, options);
  TSession& session = TSession::Default();
  session.RemoveAllPasswords();

  TApplication application("corvell");
  Tf_VizOzi window(application);
  application.SetMainWindow(&window);
  InstallPasswordPrompt(session, &window);
  window.show();
  AnswerWith(window, table_path);

  struct Case {
    const char* what;
    const char* typed;  // nullptr: Cancel
    bool exported;
  } const cases[] = {
      {"cancel", nullptr, false}, {"wrong", "Grüsse42", false}, {"right", "Grüße42", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int prompts = 0;
    ModalAnswerer answerer([&](QWidget& modal) {
      auto* dialog = qobject_cast<TPasswordDialog*>(&modal);
      ASSERT_NE(dialog, nullptr);
      // Owned by the main window: no task-bar entry of its own.
      EXPECT_EQ(dialog->parentWidget(), &window);
      EXPECT_EQ(dialog->windowHandle()->transientParent(), window.windowHandle());
      // A wrong password asks again; the second time the user gives up.
      if (++prompts > 1 || c.typed == nullptr) {
        dialog->CancelButton->click();
        return;
      }
      dialog->Password->setText(QString::fromUtf8(c.typed));
      dialog->OKButton->click();
    });
    window.Open1->trigger();
    EXPECT_GE(prompts, 1);
    EXPECT_EQ(fs::exists(dir.path() / "INVENT.TXT"), c.exported);
    ASSERT_EQ(answerer.boxes.size(), c.exported ? 0u : 1u);
    if (!c.exported) {
      EXPECT_TRUE(answerer.boxes[0].text.contains("password"));
      EXPECT_EQ(answerer.boxes[0].owner, &window);
      EXPECT_EQ(answerer.boxes[0].transient_for, window.windowHandle());
    }
    EXPECT_TRUE(window.Open1->isEnabled());
  }
  const std::string written = ReadFile(dir.path() / "INVENT.TXT");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 40);
  session.RemoveAllPasswords();
  session.SetPasswordPrompt(nullptr);
}

}  // namespace
}  // namespace corvell
