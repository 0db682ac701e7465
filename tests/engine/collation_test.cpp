// The sort orders' collations: the orders they give to texts of each alphabet, and the order of
// every real index at hand, which each must give back.
#include "engine/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/code_page.h"
#include "engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace corvell::engine {
namespace {

namespace fs = std::filesystem;

constexpr size_t kWidth = 12;

// The weights of `utf8` stored in `character_set`, NUL-padded to kWidth.
std::vector<uint8_t> Weights(const TextOrder& order, const std::string& character_set,
                             const std::string& utf8) {
  std::string stored = ConvertText(utf8, "UTF-8", character_set);
  stored.resize(kWidth, '\0');
  std::vector<uint8_t> out(kWidth * Collation::kLevels);
  order.collation->Weigh(reinterpret_cast<const uint8_t*>(stored.data()), kWidth, out.data());
  return out;
}

TEST(Collation, EachAlphabetOrdersItsTexts) {
  struct Case {
    std::string sort_order;
    std::vector<std::string> ascending;  // UTF-8, each strictly before the next
  };
  const Case cases[] = {
      {"DBWINUS0", {"--", "10", "a", "A", "AB", "ABC", "b", "cote", "coté", "côte", "côté"}},
      {"ANSII850", {"éclair", "École", "Ñandú", "Øre", "Über", "zoo"}},
      {"ANSIINTL", {"Strase", "Straße", "Strasse"}},
      {"ANSINOR4", {"Yacht", "Über", "zoo", "Æble", "Ärm", "Øre", "Östen", "Ål"}},
      {"ANSISWFN", {"zoo", "Ål", "Æble", "Äpple", "Öl", "Øre"}},
      {"ANSISPAN", {"nube", "Nube", "ñandú", "Ñandú", "oso"}},
  };
  for (const char* character_set : {"CP1252", "CP850", "CP437"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(character_set) + " " + c.sort_order);
      const TextOrder order = TextOrderOf(c.sort_order, 0, character_set);
      ASSERT_NE(order.collation, nullptr);
      for (size_t i = 1; i < c.ascending.size(); ++i) {
        const std::string& before = c.ascending[i - 1];
        const std::string& after = c.ascending[i];
        // A character the code page lacks (Ø in CP437) leaves the row out there.
        if (ConvertText(ConvertText(before, "UTF-8", character_set), character_set, "UTF-8") !=
                before ||
            ConvertText(ConvertText(after, "UTF-8", character_set), character_set, "UTF-8") !=
                after) {
          continue;
        }
        EXPECT_LT(Weights(order, character_set, before), Weights(order, character_set, after))
            << before << " < " << after;
      }
    }
  }
}

TEST(Collation, SortOrdersKnownByNameOrOldCode) {
  EXPECT_TRUE(TextOrderOf("ascii", 0, "CP437").bytes);
  EXPECT_TRUE(TextOrderOf("", 0, "CP437").bytes);
  EXPECT_NE(TextOrderOf("", 0xB7, "CP437").collation, nullptr);  // intl, 3.x
  EXPECT_NE(TextOrderOf("dbwinwe0", 0x40, "CP1252").collation, nullptr);
  EXPECT_FALSE(TextOrderOf("BLROM800", 0x14, "HP-ROMAN8").Known());
  EXPECT_FALSE(TextOrderOf("china", 0x03, "CP936").Known());
}

// Every index of the real tables (each keyed table's own order, each secondary index) walks in
// the order that its table's collation gives its keys: the leading alpha fields of the index's
// key (its fields, then the primary key) by their weights, or by their bytes in byte order.
TEST(Collation, EveryRealIndexIsInItsCollationsOrder) {
  size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(testing::TablesDir())) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
    if (ext != ".DB") continue;
    Database db(entry.path().parent_path().string());
    const std::string name = entry.path().filename().string();
    const TableInfo info = db.ReadTableInfo(name, "PARADOX", {"123"});
    const TextOrder order = TextOrderOf(info.sort_order, info.sort_order_code, info.character_set);
    if (!order.Known()) continue;
    for (const IndexDesc& index : info.indexes) {
      if (!index.damage.empty() || index.descending || index.case_insensitive) continue;
      std::vector<uint16_t> fields = index.field_numbers;
      for (uint16_t f = 1; f <= info.key_field_count && !index.primary; ++f) fields.push_back(f);
      const auto not_alpha = std::find_if(fields.begin(), fields.end(), [&](uint16_t f) {
        return info.fields[f - 1u].logical_type != LogicalType::kString;
      });
      fields.erase(not_alpha, fields.end());
      if (fields.empty()) continue;
      SCOPED_TRACE(name + " " + (index.primary ? std::string("(primary)") : index.file_name));
      CursorOptions options;
      options.table_name = name;
      options.index_name = index.primary ? "" : index.file_name;
      options.open_mode = OpenMode::kReadOnly;
      auto cursor = db.OpenCursor(options, {"123"});
      std::vector<std::vector<uint8_t>> keys;
      while (cursor->Next()) {
        std::vector<uint8_t> key;
        for (const uint16_t f : fields) {
          std::vector<uint8_t> text(info.fields[f - 1u].stored_length, 0);
          cursor->ReadField(f - 1u, text, nullptr);
          if (order.collation == nullptr) {
            key.insert(key.end(), text.begin(), text.end());
            continue;
          }
          std::vector<uint8_t> weights(text.size() * Collation::kLevels);
          order.collation->Weigh(text.data(), text.size(), weights.data());
          key.insert(key.end(), weights.begin(), weights.end());
        }
        keys.push_back(std::move(key));
      }
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      ++checked;
    }
  }
  // AREACODE, AREACODES (and its State index), CUSTOMER's City index, HERCULES, SERVER.
  EXPECT_GE(checked, 6u);
}

}  // namespace
}  // namespace corvell::engine
