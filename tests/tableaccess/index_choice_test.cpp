#include "tableaccess/index_choice.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace corvell {
namespace {

TIndexDef Index(std::string name, std::string fields, std::vector<TIndexOption> options = {}) {
  TIndexDef def;
  def.name = std::move(name);
  def.fields = std::move(fields);
  def.options = std::move(options);
  return def;
}

TIndexDef Damaged(std::string name, std::string fields) {
  TIndexDef def = Index(std::move(name), std::move(fields));
  def.damaged = true;
  return def;
}

TEST(DriverChoiceTest, TableTypeAndExtensionSelectTheDriver) {
  struct Case {
    TTableType type;
    const char* table_name;
    const char* driver;
  };
  const Case cases[] = {
      {TTableType::ttDefault, "INVENT.DB", "PARADOX"},
      {TTableType::ttDefault, "invent.db", "PARADOX"},
      {TTableType::ttDefault, "Invent.Db", "PARADOX"},
      {TTableType::ttDefault, "invent", "PARADOX"},
      {TTableType::ttDefault, "stock.DBF", "DBASE"},
      {TTableType::ttDefault, "stock.dbf", "DBASE"},
      {TTableType::ttDefault, "list.txt", "ASCIIDRV"},
      {TTableType::ttDefault, "list.TXT", "ASCIIDRV"},
      {TTableType::ttDefault, "list.txt.db", "PARADOX"},
      {TTableType::ttDefault, "stock.dbf2", "PARADOX"},
      {TTableType::ttDefault, "dir.dbf/invent", "PARADOX"},
      {TTableType::ttParadox, "stock.DBF", "PARADOX"},
      {TTableType::ttDBase, "INVENT.DB", "DBASE"},
      {TTableType::ttASCII, "INVENT.DB", "ASCIIDRV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table_name);
    EXPECT_EQ(DriverForTable(c.type, c.table_name), c.driver);
    EXPECT_EQ(IsDBaseTable(c.type, c.table_name), std::string(c.driver) == "DBASE");
  }
}

TEST(IndexChoiceTest, FieldListChoosesByTwoPasses) {
  using O = TIndexOption;
  struct Case {
    const char* label;
    std::vector<TIndexDef> indexes;
    const char* requested;
    int chosen;  // -1: none
  };
  const Case cases[] = {
      {"exact match, case differs", {Index("a", "CLLI"), Index("b", "clli;item")}, "CLLI;ITEM", 1},
      {"prefix match with more fields", {Index("a", "CLLI;ITEM;DATE")}, "CLLI;ITEM", 0},
      {"exact match wins over an earlier prefix match",
       {Index("a", "CLLI;ITEM;DATE"), Index("b", "CLLI;ITEM")},
       "CLLI;ITEM",
       1},
      {"first of two exact matches",
       {Index("a", "CLLI;ITEM"), Index("b", "CLLI;ITEM")},
       "CLLI;ITEM",
       0},
      {"next character is not ';'", {Index("a", "CLLI;ITEMNO")}, "CLLI;ITEM", -1},
      {"fewer fields than requested", {Index("a", "CLLI")}, "CLLI;ITEM", -1},
      {"other order of fields", {Index("a", "ITEM;CLLI")}, "CLLI;ITEM", -1},
      {"descending skipped", {Index("a", "CLLI;ITEM", {O::ixDescending})}, "CLLI;ITEM", -1},
      {"expression skipped", {Index("a", "CLLI;ITEM", {O::ixExpression})}, "CLLI;ITEM", -1},
      {"descending exact skipped, ascending prefix taken",
       {Index("a", "CLLI;ITEM", {O::ixDescending}), Index("b", "CLLI;ITEM;DATE")},
       "CLLI;ITEM",
       1},
      {"primary and case-insensitive are eligible",
       {Index("", "CLLI;ITEM", {O::ixPrimary, O::ixUnique, O::ixCaseInsensitive})},
       "CLLI;ITEM",
       0},
      {"CP1252 letters fold",
       {Index("a",
              "STRA\xdf"
              "E;\xc4RA")},
       "stra\xdf"
       "e;\xe4ra",
       0},
      {"accents do not fold", {Index("a", "ARA")}, "\xc4RA", -1},
      {"empty list", {}, "CLLI;ITEM", -1},
      {"damaged exact wins over a sound prefix (another order)",
       {Index("b", "CLLI;ITEM;DATE"), Damaged("a", "CLLI;ITEM")},
       "CLLI;ITEM",
       1},
      {"sound exact wins over damaged exact",
       {Damaged("a", "CLLI;ITEM"), Index("b", "clli;item")},
       "CLLI;ITEM",
       1},
      {"sound prefix wins over damaged prefix",
       {Damaged("a", "CLLI;ITEM;DATE"), Index("b", "CLLI;ITEM;QTY")},
       "CLLI;ITEM",
       1},
      {"damaged taken when nothing sound fits (its open names the damage)",
       {Index("a", "CLLI"), Damaged("b", "CLLI;ITEM;DATE"), Damaged("c", "CLLI;ITEM")},
       "CLLI;ITEM",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<size_t> chosen = FindIndexForFields(c.indexes, c.requested);
    if (c.chosen < 0) {
      EXPECT_FALSE(chosen.has_value());
    } else {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(*chosen, static_cast<size_t>(c.chosen));
    }
  }
}

TEST(IndexChoiceTest, SelectorGivesNameTagOrFailure) {
  const std::vector<TIndexDef> paradox = {Index("", "CLLI"), Index("byItem", "CLLI;ITEM;DATE")};
  TIndexDef tagged = Index("BYITEM", "CLLI;ITEM");
  tagged.source = "STOCK.MDX";
  const std::vector<TIndexDef> dbase = {tagged};
  // Secondary indexes whose stored names are empty or shared: opened by their files.
  const auto in_file = [](std::string name, std::string fields, std::string file) {
    TIndexDef def = Index(std::move(name), std::move(fields));
    def.file = std::move(file);
    return def;
  };
  const std::vector<TIndexDef> unnamed = {Index("", "ID"), in_file("", "CLLI;ITEM", "T.XG0"),
                                          in_file("Where", "CITY", "T.XG1"),
                                          in_file("where", "NAME", "T.XG2"),
                                          in_file("Weight", "Weight", "T.X03")};

  struct Case {
    const char* label;
    const std::vector<TIndexDef>* defs;
    const char* selector;
    bool is_fields;
    bool dbase;
    const char* name;
    const char* tag;
    const char* error;  // EDatabaseError message, or null
  };
  const Case cases[] = {
      {"empty selector", &paradox, "", false, false, "", "", nullptr},
      {"name passed as is", &paradox, "whatever", false, false, "whatever", "", nullptr},
      {"fields give the index name", &paradox, "clli;item", true, false, "byItem", "", nullptr},
      {"primary chosen by its fields", &paradox, "CLLI", true, false, "", "", nullptr},
      {"no index for the fields", &paradox, "CLLI;ITEM;QTY", true, false, nullptr, nullptr,
       "'Table1' has no index for fields 'CLLI;ITEM;QTY'"},
      {"dBASE tag by name", &dbase, "byitem", false, true, "STOCK.MDX", "BYITEM", nullptr},
      {"dBASE tag by fields", &dbase, "CLLI;ITEM", true, true, "STOCK.MDX", "BYITEM", nullptr},
      {"dBASE name missing", &dbase, "BYDATE", false, true, nullptr, nullptr,
       "Index does not exist. Index: BYDATE"},
      {"dBASE .NDX passed as is", &dbase, "items.ndx", false, true, "items.ndx", "", nullptr},
      {"an index without a name by its file", &unnamed, "CLLI;ITEM", true, false, "T.XG0", "",
       nullptr},
      {"a shared name by its file", &unnamed, "NAME", true, false, "T.XG2", "", nullptr},
      {"a name of its own", &unnamed, "Weight", true, false, "Weight", "", nullptr},
      {"the primary index by its fields", &unnamed, "ID", true, false, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.error != nullptr) {
      try {
        ChooseIndex(c.selector, c.is_fields, *c.defs, c.dbase, "Table1");
        ADD_FAILURE() << "no failure";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.ClassName(), "EDatabaseError");
        EXPECT_EQ(e.Message(), c.error);
      }
      continue;
    }
    const IndexSelection selection =
        ChooseIndex(c.selector, c.is_fields, *c.defs, c.dbase, "Table1");
    EXPECT_EQ(selection.name, c.name);
    EXPECT_EQ(selection.tag, c.tag);
  }
}

TEST(IndexChoiceTest, IndexDefsTakeNamesFieldsAndOptionsFromTheEngine) {
  engine::IndexDesc primary;
  primary.fields = "CustNo";
  primary.primary = true;
  primary.unique = true;
  engine::IndexDesc secondary;
  secondary.name = "City";
  secondary.fields = "City";
  secondary.case_insensitive = true;
  secondary.descending = true;
  engine::IndexDesc tagged;
  tagged.name = "ignored";
  tagged.tag = "BYCITY";
  tagged.file_name = "dir/CUSTOMER.MDX";
  tagged.fields = "UPPER(CITY)";
  tagged.expression = true;

  const std::vector<TIndexDef> defs = IndexDefsFromEngine({primary, secondary, tagged});
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].name, "");
  EXPECT_EQ(defs[0].fields, "CustNo");
  EXPECT_EQ(defs[0].options, (std::vector{TIndexOption::ixPrimary, TIndexOption::ixUnique}));
  EXPECT_EQ(defs[1].name, "City");
  EXPECT_EQ(defs[1].source, "");
  EXPECT_EQ(defs[1].options,
            (std::vector{TIndexOption::ixDescending, TIndexOption::ixCaseInsensitive}));
  EXPECT_EQ(defs[2].name, "BYCITY");
  EXPECT_EQ(defs[2].source, "CUSTOMER.MDX");
  EXPECT_EQ(defs[2].fields, "UPPER(CITY)");
  EXPECT_TRUE(defs[2].Has(TIndexOption::ixExpression));
  EXPECT_FALSE(defs[2].Has(TIndexOption::ixPrimary));
}

}  // namespace
}  // namespace corvell
