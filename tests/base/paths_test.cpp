#include "base/paths.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

TEST(PathsTest, SplitsAtTheLastSlashOnly) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file_name;
  };
  const Case cases[] = {
      {"/data/INVENT.DB", "/data/", "INVENT.DB"},
      {"INVENT.DB", "", "INVENT.DB"},
      {"/data/sub/", "/data/sub/", ""},
      {"/", "/", ""},
      {"", "", ""},
      {"C:\\data\\INVENT.DB", "", "C:\\data\\INVENT.DB"},  // backslash and colon are characters
      {"/mnt/a:b\\c.db", "/mnt/", "a:b\\c.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirectoryPart(c.path), c.directory);
    EXPECT_EQ(FileNamePart(c.path), c.file_name);
  }
}

TEST(PathsTest, FileStemDropsTheLastExtension) {
  EXPECT_EQ(FileStem("/data/INVENT.DB"), "INVENT");
  EXPECT_EQ(FileStem("a.b.db"), "a.b");
  EXPECT_EQ(FileStem("a.d/README"), "README");
  EXPECT_EQ(FileStem("dir/.db"), ".db");  // a leading dot starts no extension
  EXPECT_EQ(FileStem("/data/"), "");
}

TEST(PathsTest, DirectoryNamesCompareExactly) {
  EXPECT_TRUE(SameDirectoryName("/data/", "/data/"));
  EXPECT_FALSE(SameDirectoryName("/data/", "/Data/"));
  EXPECT_FALSE(SameDirectoryName("/data/", "/data"));
}

}  // namespace
}  // namespace corvell
