#include "ui/qt/app_title.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

TEST(AppTitleTest, DerivesTheTitleFromTheExecutableName) {
  struct Case {
    const char* path;
    const char* title;
  } const cases[] = {
      {"/usr/local/bin/RURA2DIR.EXE", "Rura2dir"},
      {"/home/me/report.exe", "report"},  // the first character keeps its case
      {"My.Tool.exe", "My"},
      {"/work/main/build/bin/corvell", "corvell"},
      {"/opt/tools.d/CORVELL", "Corvell"},  // a period in a folder name does not count
      {"/data/a\\B:C.EXE", "a\\b:c"},       // backslash and colon are ordinary characters
      {"/bin/.hidden", ""},
      {"/bin/", ""},
      {"/bin/\xC3\x89\xC3\x89TAT.EXE", "\xC3\x89\xC3\xA9tat"},  // ÉÉTAT -> Éétat
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ApplicationTitle(c.path).toStdString(), c.title);
  }
}

}  // namespace
}  // namespace corvell
