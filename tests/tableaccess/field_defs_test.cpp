#include <gtest/gtest.h>

#include "tableaccess/ansi_text.h"
#include "tableaccess/fields.h"

namespace corvell {
namespace {

using engine::LogicalType;

engine::FieldDesc Desc(std::string name, LogicalType type, uint16_t subtype = 0, int32_t units1 = 0,
                       int32_t units2 = 0, uint16_t stored_length = 0) {
  engine::FieldDesc desc;
  desc.name = std::move(name);
  desc.logical_type = type;
  desc.subtype = subtype;
  desc.units1 = units1;
  desc.units2 = units2;
  desc.stored_length = stored_length;
  return desc;
}

TEST(FieldDefsTest, EngineTypesMapToFieldKinds) {
  using T = TFieldType;
  struct Case {
    engine::FieldDesc desc;
    TFieldType type;  // ftUnknown: left out
    int size;
    int data_size;
    const char* class_name;
  };
  const Case cases[] = {
      {Desc("s", LogicalType::kString, 0, 20, 0, 21), T::ftString, 20, 21, "TStringField"},
      {Desc("s0", LogicalType::kString, 0, 0, 0, 1), T::ftUnknown, 0, 0, ""},
      {Desc("i16", LogicalType::kInt16, 0, 0, 0, 2), T::ftSmallint, 0, 2, "TSmallintField"},
      {Desc("i16w", LogicalType::kInt16, 0, 0, 0, 4), T::ftUnknown, 0, 0, ""},
      {Desc("i32", LogicalType::kInt32, 0, 0, 0, 4), T::ftInteger, 0, 4, "TIntegerField"},
      {Desc("auto", LogicalType::kInt32, engine::kSubAutoInc, 0, 0, 4), T::ftAutoInc, 0, 4,
       "TAutoIncField"},
      {Desc("u16", LogicalType::kUInt16, 0, 0, 0, 2), T::ftWord, 0, 2, "TWordField"},
      {Desc("u16w", LogicalType::kUInt16, 0, 0, 0, 1), T::ftUnknown, 0, 0, ""},
      {Desc("u32", LogicalType::kUInt32, 0, 0, 0, 4), T::ftInteger, 0, 4, "TIntegerField"},
      {Desc("b", LogicalType::kBool, 0, 0, 0, 2), T::ftBoolean, 0, 2, "TBooleanField"},
      {Desc("f", LogicalType::kFloat, 0, 0, 0, 8), T::ftFloat, 0, 8, "TFloatField"},
      {Desc("m", LogicalType::kFloat, engine::kSubMoney, 0, 0, 8), T::ftCurrency, 0, 8,
       "TCurrencyField"},
      {Desc("bcd", LogicalType::kBcd, 0, 32, -2, 34), T::ftBCD, 2, 34, "TBCDField"},
      {Desc("d", LogicalType::kDate, 0, 0, 0, 4), T::ftDate, 0, 4, "TDateField"},
      {Desc("t", LogicalType::kTime, 0, 0, 0, 4), T::ftTime, 0, 4, "TTimeField"},
      {Desc("ts", LogicalType::kTimestamp, 0, 0, 0, 8), T::ftDateTime, 0, 8, "TDateTimeField"},
      {Desc("y", LogicalType::kBytes, 0, 128, 0, 128), T::ftBytes, 128, 128, "TBytesField"},
      {Desc("vy", LogicalType::kVarBytes, 0, 30, 0, 32), T::ftVarBytes, 30, 32, "TVarBytesField"},
      {Desc("memo", LogicalType::kBlob, engine::kSubMemo, 240), T::ftMemo, 240, 0, "TMemoField"},
      {Desc("bin", LogicalType::kBlob, engine::kSubBinary, 10), T::ftBlob, 10, 0, "TBlobField"},
      {Desc("odd", LogicalType::kBlob, 99, 10), T::ftBlob, 10, 0, "TBlobField"},
      {Desc("fmt", LogicalType::kBlob, engine::kSubFmtMemo, 10), T::ftFmtMemo, 10, 0, "TBlobField"},
      {Desc("ole", LogicalType::kBlob, engine::kSubOle, 10), T::ftParadoxOle, 10, 0, "TBlobField"},
      {Desc("g", LogicalType::kBlob, engine::kSubGraphic, 10), T::ftGraphic, 10, 0,
       "TGraphicField"},
      {Desc("dole", LogicalType::kBlob, engine::kSubDBaseOle, 10), T::ftDBaseOle, 10, 0,
       "TBlobField"},
      {Desc("typed", LogicalType::kBlob, engine::kSubTypedBinary, 10), T::ftTypedBinary, 10, 0,
       "TBlobField"},
      {Desc("ieee", LogicalType::kFloatIeee, 0, 0, 0, 8), T::ftUnknown, 0, 0, ""},
      {Desc("lock", LogicalType::kLockInfo), T::ftUnknown, 0, 0, ""},
      {Desc("cursor", LogicalType::kCursor), T::ftUnknown, 0, 0, ""},
      {Desc("unknown", LogicalType::kUnknown), T::ftUnknown, 0, 0, ""},
      {Desc("above", static_cast<LogicalType>(18)), T::ftUnknown, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc.name);
    // A leading field keeps the position of the tested one at 2.
    const std::vector<TFieldDef> defs =
        FieldDefsFromEngine({Desc("first", LogicalType::kInt32, 0, 0, 0, 4), c.desc});
    if (c.type == T::ftUnknown) {
      EXPECT_EQ(defs.size(), 1u);
      continue;
    }
    ASSERT_EQ(defs.size(), 2u);
    const TFieldDef& def = defs[1];
    EXPECT_EQ(def.field_no, 2);
    EXPECT_EQ(def.name, c.desc.name);
    EXPECT_EQ(def.data_type, c.type);
    EXPECT_EQ(def.size, c.size);
    EXPECT_EQ(FieldDataSize(def), c.data_size);
    EXPECT_STREQ(FieldClassName(def.data_type), c.class_name);
  }
}

TEST(FieldDefsTest, LeftOutFieldsKeepThePositionsOfTheOthers) {
  const std::vector<TFieldDef> defs = FieldDefsFromEngine(
      {Desc("a", LogicalType::kFloatIeee), Desc("b", LogicalType::kInt32, 0, 0, 0, 4)});
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].name, "b");
  EXPECT_EQ(defs[0].field_no, 2);
}

TEST(FieldDefsTest, DuplicateNamesGetANumber) {
  const std::vector<TFieldDef> defs = FieldDefsFromEngine({
      Desc("Name", LogicalType::kInt32, 0, 0, 0, 4),
      Desc("NAME", LogicalType::kInt32, 0, 0, 0, 4),
      Desc("name", LogicalType::kInt32, 0, 0, 0, 4),
      Desc("Name_1", LogicalType::kInt32, 0, 0, 0, 4),  // taken by the second field
      Desc("\xc4rger", LogicalType::kInt32, 0, 0, 0, 4),
      Desc("\xe4rger", LogicalType::kInt32, 0, 0, 0, 4),
  });
  std::vector<std::string> names;
  for (const TFieldDef& def : defs) names.push_back(def.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "NAME_1", "name_2", "Name_1_1", "\xc4rger",
                                             "\xe4rger_1"}));
}

TEST(AnsiTextTest, CaseFoldsAsciiAndWindows1252Letters) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"Weight", "weight", true},
      {"Weight", "Weigh", false},
      {"CLLI;ITEM", "clli;item", true},
      {"\xc0\xc9\xd6\xde", "\xe0\xe9\xf6\xfe", true},  // À É Ö Þ / à é ö þ
      {"\x8a\x8c\x8e\x9f", "\x9a\x9c\x9e\xff", true},  // Š Œ Ž Ÿ / š œ ž ÿ
      {"\xd7", "\xf7", false},                         // × and ÷ are no letters
      {"\xdf", "SS", false},                           // ß has no single upper-case letter
      {"\xc4", "A", false},
      {"a\0b"sv, "A", false},
      {"a\0b"sv, "A\0B"sv, true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(SameTextAnsi(c.a, c.b), c.same);
    EXPECT_EQ(SameTextAnsi(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace corvell
