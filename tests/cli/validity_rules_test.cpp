// Paradox pictures: matching values as Paradox accepts them, and their exact SQLite forms.
#include "writers/validity_rules.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace corvell::cli {
namespace {

struct MatchCase {
  const char* picture;
  const char* value;
  bool matches;
};

const MatchCase kMatchCases[] = {
      {"#####[-####]", "12345", true},
      {"#####[-####]", "12345-6789", true},
      {"#####[-####]", "12345-67", false},
      {"#####[-####]", "1234a", false},
      {"#&#&#&", "1A2b3C", true},  // letters of either case: Paradox fills in the capitals
      {"#&#&#&", "1A2B3", false},
      {"{Yes,No}", "Yes", true},
      {"{Yes,No}", "no", true},  // constants match without regard to case
      {"{Yes,No}", "Maybe", false},
      {"*!", "", true},
      {"*!", "anything at all", true},
      {"*3#", "123", true},
      {"*3#", "1234", false},
      {"[(*3{#}) ]*3{#}-*4{#}", "(408) 555-1234", true},
      {"[(*3{#}) ]*3{#}-*4{#}", "555-1234", true},
      {"[(*3{#}) ]*3{#}-*4{#}", "(408)555-1234", false},
      {";#;*#", "#*7", true},
      {"*{#,?}", "a1b2", true},
      {"*{#,?}", "a1-2", false},
      {"??", "\xC9t", true},  // a character above 0x7F counts as a letter
      {"{G,PG,R,X}", "PG", true},
      {"{G,PG,R,X}", "P", false},
      // Commas at the top level separate alternatives.
      {"G,PG,R,X", "PG", true},
      {"G,PG,R,X", "pg", true},
      {"G,PG,R,X", "G,PG", false},
      {"C{ash,heck},Visa,MC,AmerExpr", "Check", true},
      {"C{ash,heck},Visa,MC,AmerExpr", "visa", true},
      {"C{ash,heck},Visa,MC,AmerExpr", "Chash", false},
      {"C{ash,heck},Visa,MC,AmerExpr", "C", false},
      {"#,##", "12", true},
      {"#,##", "123", false},
      {"US;,Mail,Other", "US,Mail", true},
      {"A-#", "a-1", true},
      {"A-#", "B-1", false},
      {"{1,2,3,4,5,6}", "6", true},
      {"{1,2,3,4,5,6}", "7", false},
};

TEST(PictureTest, MatchesAsParadoxAcceptsValues) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string(c.picture) + " / " + c.value);
    const std::optional<Picture> picture = Picture::Parse(c.picture);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->Matches(c.value), c.matches);
  }
}

// Nested repeats over a long value: worked out once per part and position, so this takes
// milliseconds, not the age of the universe.
TEST(PictureTest, NestedRepeatsStayQuick) {
  std::string nested = "#";
  for (int i = 0; i < 10; ++i) nested = "*[" + nested + "]";
  const std::optional<Picture> picture = Picture::Parse(nested + "x");
  ASSERT_TRUE(picture.has_value());
  EXPECT_FALSE(picture->Matches(std::string(250, '1')));
  EXPECT_TRUE(picture->Matches(std::string(250, '1') + "X"));
}

TEST(PictureTest, MalformedPicturesAreRefused) {
  for (const char* text : {"[##", "{a,b", "##]", "#}", "*", "#;", "*300#", "*40{*40#}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Picture::Parse(text).has_value());
  }
  // Deep nesting is refused, not followed down the stack.
  EXPECT_FALSE(Picture::Parse(std::string(5000, '[') + std::string(5000, ']')).has_value());
}

TEST(PictureTest, SqlFormOnlyWhereItIsExact) {
  const struct {
    const char* picture;
    const char* sql;
  } kCases[] = {
      {"###", "c GLOB '[0-9][0-9][0-9]'"},
      {"##-@@",
       "c GLOB '[0-9][0-9]-?"
       "?'"},  // split: no trigraph
      {";*#", "c GLOB '[*][0-9]'"},
      {"{G,PG,R,X}", "c COLLATE NOCASE IN ('G', 'PG', 'R', 'X')"},
      {"G,PG,R,X", "c COLLATE NOCASE IN ('G', 'PG', 'R', 'X')"},
      {"C{ash,heck},Visa", "c COLLATE NOCASE IN ('Cash', 'Check', 'Visa')"},
      {"{1,2,'3}", "c IN ('1', '2', '''3')"},
      {"{Yes,No}", "c COLLATE NOCASE IN ('Yes', 'No')"},
      {"A-#", "c GLOB '[Aa]-[0-9]'"},
      {"&&", ""},  // Paradox's letters include the code page's
      {"#####[-####]", ""},
      {"*#", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(Picture::Parse(c.picture)->SqlExpression("c"), c.sql);
  }
}

// SQLite judges every value as Matches does wherever a picture has an SQL form: the database
// accepts exactly what --check accepts, letter case included.
TEST(PictureTest, SqlFormJudgesAsMatchesDoes) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  int compared = 0;
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string(c.picture) + " / " + c.value);
    const std::string expression = Picture::Parse(c.picture)->SqlExpression("?1");
    if (expression.empty()) continue;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), ("SELECT " + expression).c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, c.value, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0) != 0, c.matches);
    sqlite3_finalize(stmt);
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace corvell::cli
