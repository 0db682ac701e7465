#include "cli/table_info.h"

#include <cstdio>

#include "base/paths.h"
#include "tableaccess/ttable.h"

namespace corvell::cli {
namespace {

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
      return "ftUnknown";
    case TFieldType::ftString:
      return "ftString";
    case TFieldType::ftSmallint:
      return "ftSmallint";
    case TFieldType::ftInteger:
      return "ftInteger";
    case TFieldType::ftWord:
      return "ftWord";
    case TFieldType::ftBoolean:
      return "ftBoolean";
    case TFieldType::ftFloat:
      return "ftFloat";
    case TFieldType::ftCurrency:
      return "ftCurrency";
    case TFieldType::ftBCD:
      return "ftBCD";
    case TFieldType::ftDate:
      return "ftDate";
    case TFieldType::ftTime:
      return "ftTime";
    case TFieldType::ftDateTime:
      return "ftDateTime";
    case TFieldType::ftBytes:
      return "ftBytes";
    case TFieldType::ftVarBytes:
      return "ftVarBytes";
    case TFieldType::ftAutoInc:
      return "ftAutoInc";
    case TFieldType::ftBlob:
      return "ftBlob";
    case TFieldType::ftMemo:
      return "ftMemo";
    case TFieldType::ftGraphic:
      return "ftGraphic";
    case TFieldType::ftFmtMemo:
      return "ftFmtMemo";
    case TFieldType::ftParadoxOle:
      return "ftParadoxOle";
    case TFieldType::ftDBaseOle:
      return "ftDBaseOle";
    case TFieldType::ftTypedBinary:
      return "ftTypedBinary";
  }
  return "ftUnknown";
}

std::string IndexOptions(const engine::IndexDesc& index) {
  std::string options;
  const auto add = [&options](bool on, const char* name) {
    if (!on) return;
    if (!options.empty()) options += ",";
    options += name;
  };
  add(index.primary, "primary");
  add(index.unique, "unique");
  add(index.descending, "descending");
  add(index.case_insensitive, "case-insensitive");
  add(index.expression, "expression");
  add(!index.maintained, "not maintained");
  return options.empty() ? "-" : options;
}

template <class... Args>
void AppendFormat(std::string& out, const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof(line), format, args...);
  out += line;
}

}  // namespace

std::string TableInfoReport(TTable& table, const std::string& chosen_path) {
  table.SetActive(false);
  table.SetDatabaseName(std::string(DirectoryPart(chosen_path)));
  table.SetTableName(std::string(FileNamePart(chosen_path)));
  table.SetTableType(TTableType::ttDefault);
  table.SetExclusive(false);
  table.SetIndexName("");
  // Opened for reading only; the table's ReadOnly setting is put back whatever happens, so that
  // a later export opens it as usual.
  struct ReadOnlyScope {
    explicit ReadOnlyScope(TTable& t) : table(t) { table.SetReadOnly(true); }
    ~ReadOnlyScope() {
      try {
        table.SetActive(false);
        table.SetReadOnly(false);
      } catch (...) {
        // Closing a table does not fail; nothing may leave a destructor.
      }
    }
    TTable& table;
  } read_only(table);
  table.SetActive(true);

  const engine::TableInfo& info = table.EngineInfo();
  std::string out;
  AppendFormat(out, "Table:       %s\n", chosen_path.c_str());
  AppendFormat(out, "Version:     %s (file version %u)\n", info.version_text.c_str(),
               static_cast<unsigned>(info.file_version));
  AppendFormat(out, "Block size:  %u\n", static_cast<unsigned>(info.block_size));
  AppendFormat(out, "Records:     %d\n", static_cast<int>(table.RecordCount()));
  AppendFormat(out, "Code page:   %u (%s)\n", static_cast<unsigned>(info.code_page),
               info.character_set.empty() ? "-" : info.character_set.c_str());
  AppendFormat(out, "Sort order:  %s (0x%02x)\n",
               info.sort_order.empty() ? "-" : info.sort_order.c_str(),
               static_cast<unsigned>(info.sort_order_code));
  AppendFormat(out, "Encryption:  %s\n", info.encrypted ? "encrypted" : "none");
  AppendFormat(out, "Fields:      %zu\n", table.FieldDefs().size());
  for (const TFieldDef& def : table.FieldDefs()) {
    AppendFormat(out, "  %3d  %-26s %-14s %d\n", def.field_no, def.name.c_str(),
                 FieldTypeName(def.data_type), def.size);
  }
  AppendFormat(out, "Indexes:     %zu\n", info.indexes.size());
  for (const engine::IndexDesc& index : info.indexes) {
    AppendFormat(out, "  %-20s %-30s %s\n", index.primary ? "(primary)" : index.name.c_str(),
                 index.fields.c_str(), IndexOptions(index).c_str());
  }
  return out;
}

}  // namespace corvell::cli
