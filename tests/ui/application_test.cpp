/*
 * Tests the Qt application object. Trap runs a handler and turns any exception except EAbort into
 * one critical, application-modal box titled with the application title, and the caller then
 * carries on. ShowStartupError builds its own "Application Error" box. Exit and closing the main
 * window only post the end, which the next message pass takes once. A locale change event makes
 * the format settings be read again. ModalAnswerer collects the boxes opened while it exists, so
 * the tests can inspect them.
 */
#include "ui/qt/application.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <QAction>
#include <QRegularExpression>
#include <QTimer>
#include <cstdlib>
#include <stdexcept>

#include "base/errors.h"
#include "export/format_settings.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/main_window.h"
#include "ui/qt/program.h"

namespace corvell {
namespace {

using uitest::ModalAnswerer;

// An EInOutError message gains a period, a thrown int shows "Unknown error." and an empty message
// still gets a box. EAbort and a handler that returns normally show no box.
TEST(ApplicationTest, ErrorDisplayShowsTheMessageUnderTheApplicationTitle) {
  struct Case {
    std::function<void()> handler;
    bool shown;
    const char* text;
  } const cases[] = {
      {[] { throw EInOutError(5, "File access denied"); }, true, "File access denied."},
      {[] { throw EDatabaseError("Index not found."); }, true, "Index not found."},
      {[] { throw std::runtime_error("bad thing!"); }, true, "bad thing!"},
      {[] { throw EDatabaseError(""); }, true, ""},
      {[] { throw 42; }, true, "Unknown error."},
      {[] { throw EAbort(); }, false, ""},
      {[] {}, false, ""},
  };
  // One application serves every case, so each case also checks that the trap leaves it usable for
  // the next.
  TApplication application("Rura2dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh answerer per case keeps each case's box count separate.
    ModalAnswerer answerer;
    bool went_on = false;
    application.Trap(c.handler);
    went_on = true;  // the caller carries on after the trap
    EXPECT_TRUE(went_on);
    ASSERT_EQ(answerer.boxes.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      const uitest::SeenBox& box = answerer.boxes.front();
      EXPECT_EQ(box.title, "Rura2dir");
      EXPECT_EQ(box.text.toStdString(), c.text);
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.buttons, QMessageBox::Ok);
      EXPECT_EQ(box.modality, Qt::ApplicationModal);
    }
  }
}

TEST(ApplicationTest, StartupErrorBox) {
  ModalAnswerer answerer;
  // The module address in the text is matched only as eight or more uppercase hex digits.
  ShowStartupError(EDatabaseError("Resource Tf_VizOzi not found"), "corvell");
  ASSERT_EQ(answerer.boxes.size(), 1u);
  const uitest::SeenBox& box = answerer.boxes.front();
  EXPECT_EQ(box.title, "Application Error");
  const QString text = box.text;
  EXPECT_TRUE(QRegularExpression("^Exception EDatabaseError in module corvell at [0-9A-F]{8,}\\.\n"
                                 "Resource Tf_VizOzi not found\\.$")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_EQ(box.modality, Qt::ApplicationModal);
}

TEST(ApplicationTest, ExitAndCloseEndTheLoopOnceAndTheWindowStaysUntilThen) {
  struct Case {
    const char* name;
    std::function<void(Tf_VizOzi&)> request;
  } const cases[] = {
      {"Exit", [](Tf_VizOzi& w) { w.Exit1->trigger(); }},
      {"close box", [](Tf_VizOzi& w) { w.close(); }},
      {"Exit twice",
       [](Tf_VizOzi& w) {
         w.Exit1->trigger();
         w.Exit1->trigger();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application and window per case, so each case starts unterminated.
    TApplication application("corvell");
    Tf_VizOzi window(application);
    window.show();
    bool visible_after_request = false;
    bool terminated_before_pass = true;
    // The zero-delay timer fires once Run's loop is going, so the request is made from inside the
    // running loop and Terminated is read before and after one pass.
    QTimer::singleShot(0, &window, [&] {
      c.request(window);
      terminated_before_pass = application.Terminated();  // only posted so far
      application.ProcessMessages();
      visible_after_request = window.isVisible();
    });
    // Run returns 0 once the posted end is taken.
    EXPECT_EQ(application.Run(), 0);
    EXPECT_FALSE(terminated_before_pass);
    EXPECT_TRUE(application.Terminated());
    EXPECT_TRUE(visible_after_request);
    EXPECT_TRUE(window.isVisible());  // the frame hides and destroys it, not the close
    // Taken once: a later loop does not run at all.
    EXPECT_EQ(application.Run(), 0);
  }
}

TEST(ApplicationTest, LocaleChangeRereadsTheFormatSettings) {
  // The German locale is only probed and freed; without it the comma case cannot be checked, so
  // the test is skipped.
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  if (german == nullptr) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  freelocale(german);
  // The value is copied because a later setenv may invalidate the string getenv returned.
  const char* saved = std::getenv("LC_ALL");
  const std::string saved_value = saved != nullptr ? saved : "";
  TApplication application("corvell");

  ::setenv("LC_ALL", "C", 1);
  QEvent first(QEvent::LocaleChange);
  // sendEvent delivers the event synchronously, so the settings are reread before the check below.
  QCoreApplication::sendEvent(QCoreApplication::instance(), &first);
  EXPECT_EQ(CurrentFormatSettings().decimal_separator, '.');

  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  QEvent second(QEvent::LocaleChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &second);
  EXPECT_EQ(CurrentFormatSettings().decimal_separator, ',');

  if (saved != nullptr) {
    ::setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  // After LC_ALL is restored, the settings are read once more so later tests see the environment's
  // own separators.
  ReadFormatSettings();
}

}  // namespace
}  // namespace corvell
