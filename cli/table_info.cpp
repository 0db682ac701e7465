#include "cli/table_info.h"

#include <cstdio>

#include "base/paths.h"
#include "base/errors.h"
#include "cli/terminal_progress.h"
#include "writers/validity_rules.h"
#include "engine/code_page.h"
#include "engine/val_file.h"
#include "engine/engine_errors.h"
#include "writers/text_encoder.h"
#include "platform/locale_settings.h"
#include "tableaccess/ttable.h"

namespace corvell::cli {
namespace {

// A field's type as Paradox shows it: its letter, with the size where the type has one (alpha
// and bytes: their width; memo and other blobs: the part kept in the record, when there is one;
// BCD: its decimal places).
std::string ParadoxType(const engine::FieldDesc& field) {
  const auto with_size = [](const char* letter, int32_t size) {
    return std::string(letter) + std::to_string(size);
  };
  switch (field.physical_type) {
    case 0x01:
      return with_size("A", field.units1);
    case 0x02:
      return "D";
    case 0x03:
      return "S";
    case 0x04:
      return "I";
    case 0x05:
      return "$";
    case 0x06:
      return "N";
    case 0x09:
      return "L";
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10: {
      const char* letters[] = {"M", "B", "F", "O", "G"};
      const char* letter = letters[field.physical_type - 0x0C];
      return field.units1 > 0 ? with_size(letter, field.units1) : letter;
    }
    case 0x14:
      return "T";
    case 0x15:
      return "@";
    case 0x16:
      return "+";
    case 0x17:
      return with_size("#", field.units2 < 0 ? -field.units2 : field.units2);
    case 0x18:
      return with_size("Y", field.units1);
    default: {
      char text[16];
      std::snprintf(text, sizeof(text), "?(0x%02x)", static_cast<unsigned>(field.physical_type));
      return text;
    }
  }
}

// The sort order's name; tables before 4.0 store only its code.
std::string SortOrderName(const engine::TableInfo& info) {
  if (!info.sort_order.empty()) return info.sort_order;
  switch (info.sort_order_code) {
    case 0x00:
      return "ascii";
    case 0xB7:
      return "intl";
    case 0x82:
      return "nordan";
    case 0xE6:
      return "nordan40";
    case 0xF0:
      return "swedfin";
    default:
      return "unknown";
  }
}

// The character set of the terminal (the LC_CTYPE of the environment), an iconv name.
const std::string& TerminalCharacterSet() {
  static const std::string name = platform::ConsoleCharacterSet();
  return name;
}

// A name in the ANSI code page for the terminal, padded with spaces to `width` columns.
std::string ForTerminal(const std::string& ansi, size_t width = 0) {
  std::string text = engine::ConvertText(ansi, engine::AnsiCodePage(), TerminalCharacterSet());
  const size_t columns = TextEncoder::IsUtf8Name(TerminalCharacterSet())
                             ? TerminalProgress::TextWidth(text)
                             : text.size();
  if (columns < width) text.append(width - columns, ' ');
  return text;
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
  add(!index.damage.empty(), "damaged");
  return options.empty() ? "-" : options;
}

template <class... Args>
void AppendFormat(std::string& out, const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof(line), format, args...);
  out += line;
}

// The rules of the table's .VAL file, in Paradox's terms: per field, then the links in which
// the table is the child, then the tables that depend on it. A damaged .VAL file is one line
// saying what is wrong; the rest of the report stands.
void AppendValidityChecks(const engine::TableInfo& info, std::string& out) {
  if (info.validity_file.empty()) {
    out += "Validity checks: none\n";
    return;
  }
  engine::ValidityChecks checks;
  try {
    checks = engine::ReadValidityChecks(info);
  } catch (const std::exception& e) {
    const auto* engine_error = dynamic_cast<const EDBEngineError*>(&e);
    const bool unsupported =
        engine_error != nullptr && engine_error->ErrorCode() == engine::kErrNotSupported;
    // A version this engine does not read is not damage: its last line says which it is.
    std::string text = ErrorText(e);
    const size_t last = text.rfind("; ");
    if (unsupported && last != std::string::npos) text.erase(0, last + 2);
    AppendFormat(out, "Validity checks: %s: %s%s\n", info.validity_file.c_str(),
                 unsupported ? "" : "damaged: ", ForTerminal(text).c_str());
    return;
  }
  const auto text = [&info](const std::string& in_table_charset) {
    return ForTerminal(engine::ConvertText(in_table_charset, info.character_set,
                                           engine::AnsiCodePage()));
  };
  const auto field_name = [&info](uint16_t number) {
    return number >= 1 && number <= info.fields.size() ? ForTerminal(info.fields[number - 1].name)
                                                       : std::to_string(number);
  };
  AppendFormat(out, "Validity checks: %s\n", info.validity_file.c_str());
  for (const engine::FieldRules& rules : checks.fields) {
    const engine::FieldDesc& field = info.fields[rules.field_number - 1u];
    AppendFormat(out, "  %3u  %s\n", static_cast<unsigned>(rules.field_number),
                 ForTerminal(field.name).c_str());
    if (rules.required) out += "         Required\n";
    const auto value = [&](const char* label, const engine::RuleValue& v) {
      if (!v.present) return;
      const RuleScalar scalar = ScalarFromRule(field, rules, v);
      std::string shown;
      if (scalar.blank) {
        shown = "(blank)";
      } else if (field.logical_type == engine::LogicalType::kString) {
        shown += '\'';
        shown += text(scalar.text);
        shown += '\'';
      } else {
        shown = scalar.text;
      }
      AppendFormat(out, "         %-9s %s\n", label, shown.c_str());
    };
    value("Minimum:", rules.minimum);
    value("Maximum:", rules.maximum);
    value("Default:", rules.default_value);
    if (rules.has_picture) {
      AppendFormat(out, "         Picture:  %s\n", text(rules.picture).c_str());
    }
    if (rules.has_lookup) {
      AppendFormat(out, "         Lookup:   %s (%s, %s)\n", text(rules.lookup_table).c_str(),
                   rules.lookup_all_fields ? "all corresponding fields" : "just current field",
                   rules.lookup_help ? "help and fill" : "fill no help");
    }
  }
  for (const engine::IntegrityLink& link : checks.links) {
    std::string fields;
    std::string parent_fields;
    for (const uint16_t n : link.fields) {
      if (!fields.empty()) fields += ";";
      fields += field_name(n);
    }
    for (const uint16_t n : link.parent_fields) {
      if (!parent_fields.empty()) parent_fields += ",";
      parent_fields += std::to_string(n);
    }
    AppendFormat(out, "  Referential integrity '%s': %s -> %s (key field %s), update rule %s\n",
                 text(link.name).c_str(), fields.c_str(), text(link.parent_table).c_str(),
                 parent_fields.c_str(), link.cascade ? "cascade" : "prohibit");
  }
  for (const engine::DependentLink& dependent : checks.dependents) {
    std::string fields;
    for (const uint16_t n : dependent.child_fields) {
      if (!fields.empty()) fields += ",";
      fields += std::to_string(n);
    }
    AppendFormat(out, "  Referenced by '%s': %s (field %s)\n", text(dependent.name).c_str(),
                 text(dependent.child_table).c_str(), fields.c_str());
  }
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
  AppendFormat(out, "Sort order:  %s (0x%02x)%s\n", SortOrderName(info).c_str(),
               static_cast<unsigned>(info.sort_order_code),
               info.sort_order_known ? ""
                                     : ", not known here: text keys are checked in index walks "
                                       "only by their letters and digits, case aside");
  AppendFormat(out, "Encryption:  %s\n", info.encrypted ? "encrypted" : "none");
  AppendFormat(out, "Fields:      %zu\n", info.fields.size());
  for (const engine::FieldDesc& field : info.fields) {
    AppendFormat(out, "  %3u  %s %s\n", static_cast<unsigned>(field.number),
                 ForTerminal(field.name, 26).c_str(), ParadoxType(field).c_str());
  }
  AppendFormat(out, "Indexes:     %zu\n", info.indexes.size());
  for (const engine::IndexDesc& index : info.indexes) {
    AppendFormat(out, "  %s %s %s\n",
                 ForTerminal(index.primary ? "(primary)" : index.name, 20).c_str(),
                 ForTerminal(index.fields, 30).c_str(), IndexOptions(index).c_str());
    // What is wrong with a damaged index file, a line each, below it.
    size_t start = 0;
    while (start < index.damage.size()) {
      size_t end = index.damage.find('\n', start);
      if (end == std::string::npos) end = index.damage.size();
      AppendFormat(out, "      %s\n",
                   ForTerminal(index.damage.substr(start, end - start), 0).c_str());
      start = end + 1;
    }
  }
  AppendValidityChecks(info, out);
  return out;
}

}  // namespace corvell::cli
