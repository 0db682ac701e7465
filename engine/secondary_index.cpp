#include "engine/secondary_index.h"

#include <string>

#include "engine/engine_errors.h"

namespace corvell::engine {
namespace {

constexpr uint8_t kFlagCaseInsensitive = 0x01;
constexpr uint8_t kFlagDescending = 0x10;
constexpr uint8_t kFlagUnique = 0x20;
constexpr uint16_t kFieldDescending = 0x8000;
constexpr uint8_t kMaintainedSingle = 5;
constexpr uint8_t kMaintainedComposite = 8;
constexpr size_t kUnkeyedTrailingFields = 3;

}  // namespace

SecondaryIndexLayout AnalyzeSecondaryIndex(const ParadoxFile& file, const TableHeader& index,
                                           const TableHeader& table) {
  auto corrupt = [&file](const std::string& what) { file.Fail(kErrCorruptIndex, what); };
  SecondaryIndexLayout layout;
  const size_t n = index.field_count;
  const size_t k = table.key_field_count;
  const size_t trailing = k > 0 ? k + 1 : kUnkeyedTrailingFields;
  if (n <= trailing) {
    corrupt("The index has " + std::to_string(n) + " fields, too few for a table with " +
            std::to_string(k) + " key fields");
  }
  const size_t m = n - trailing;
  layout.indexed_fields = m;
  if (index.key_field_count != n - 1) {
    corrupt("The index's key field count " + std::to_string(index.key_field_count) +
            " does not fit its " + std::to_string(n) + " fields");
  }

  // Bit 15 marks single fields descending; the flag alone (below) marks them all.
  if (index.HasExtension()) {
    for (size_t i = 0; i < m; ++i) {
      const uint16_t entry = index.field_numbers[i];
      const bool descending = (entry & kFieldDescending) != 0;
      if (descending) layout.descending = true;
      layout.field_numbers.push_back(static_cast<uint16_t>(entry & ~kFieldDescending));
      layout.field_descending.push_back(descending);
    }
  } else {
    if (m != 1) corrupt("An index of this version must have one indexed field");
    layout.field_numbers.push_back(index.first_index_field);
    layout.field_descending.push_back(false);
  }
  for (size_t i = 0; i < m; ++i) {
    const uint16_t number = layout.field_numbers[i];
    if (number < 1 || number > table.field_count) {
      corrupt("Indexed field " + std::to_string(i + 1) + " names table field " +
              std::to_string(number) + ", which does not exist");
    }
    if (!(index.fields[i] == table.fields[number - 1u])) {
      corrupt("Indexed field " + std::to_string(i + 1) + " does not match table field " +
              std::to_string(number));
    }
  }
  if (k > 0) {
    for (size_t i = 0; i < k; ++i) {
      if (!(index.fields[m + i] == table.fields[i])) {
        corrupt("Index field " + std::to_string(m + i + 1) + " does not match key field " +
                std::to_string(i + 1) + " of the table");
      }
    }
    if (index.fields[m + k].type != FieldType::kShort) {
      corrupt("The index's last field is not the block number");
    }
  }
  if (!layout.descending && (index.index_flags & kFlagDescending) != 0) {
    layout.field_descending.assign(m, true);
  }
  layout.case_insensitive = (index.index_flags & kFlagCaseInsensitive) != 0;
  layout.descending = layout.descending || (index.index_flags & kFlagDescending) != 0;
  layout.unique = (index.index_flags & kFlagUnique) != 0;
  layout.maintained =
      index.file_type == kMaintainedSingle || index.file_type == kMaintainedComposite;
  return layout;
}

}  // namespace corvell::engine
