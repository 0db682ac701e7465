#include "writers/validity_check.h"

#include <map>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "base/paths.h"
#include "base/printable.h"
#include "writers/validity_rules.h"
#include "engine/code_page.h"
#include "engine/val_file.h"
#include "export/export_run.h"
#include "export/export_walk.h"
#include "platform/console.h"
#include "tableaccess/ttable.h"

namespace corvell {
namespace {

// Joins texts (one allocation; g++ 12 warns falsely about "literal" + std::string temporaries).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

// Opens `path` read-only through `table` in its own (key) order.
void OpenForReading(TTable& table, const std::string& path) {
  table.SetActive(false);
  table.SetDatabaseName(std::string(DirectoryPart(path)));
  table.SetTableName(std::string(FileNamePart(path)));
  table.SetTableType(TTableType::ttDefault);
  table.SetExclusive(false);
  table.SetIndexName("");
  table.SetIndexFieldNames("");
  table.SetReadOnly(true);
  table.SetActive(true);
}

}  // namespace

KeySet ReadKeySet(const std::string& path, const std::vector<uint16_t>& fields) {
  TTable parent("Parent");
  struct Closer {
    TTable& t;
    ~Closer() {
      try {
        t.SetActive(false);
      } catch (...) {
        // Closing does not fail; nothing may leave a destructor.
      }
    }
  } closer{parent};
  OpenForReading(parent, path);
  const engine::Cursor& cursor = parent.Cursor();
  const engine::TableInfo& info = cursor.Info();
  for (const uint16_t n : fields) {
    if (n == 0 || n > info.fields.size()) {
      throw EDatabaseError(Cat({path, " has no field ", std::to_string(n)}));
    }
  }
  KeySet set;
  set.path = path;
  std::vector<RuleScalar> values(fields.size());
  std::string key;
  for (parent.First(); !parent.Eof(); parent.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) values[i] = ScalarFromCursor(cursor, fields[i] - 1u);
    if (KeyOf(values, {}, &key)) set.keys.insert(key);
  }
  return set;
}

namespace {

// A value as a violation line shows it.
std::string Shown(const engine::TableInfo& info, const engine::FieldDesc& field,
                  const RuleScalar& value) {
  if (value.blank) return std::string("(blank)");
  if (field.logical_type == engine::LogicalType::kString) {
    return Cat(
        {"'", engine::ConvertText(value.text, info.character_set, engine::AnsiCodePage()), "'"});
  }
  return value.text;
}

struct RelatedRule {
  std::string description;       // "lookup table X" / "referential integrity 'N' with X"
  std::vector<uint16_t> fields;  // this table's fields
  const KeySet* keys = nullptr;  // null: not checked
};

}  // namespace

CheckResult CheckTable(TTable& table, const std::string& chosen_path,
                       const std::vector<std::string>& given, ProgressView& view, std::FILE* out,
                       std::vector<std::string>& warnings) {
  struct Closer {
    TTable& t;
    ~Closer() {
      try {
        t.SetActive(false);
        t.SetReadOnly(false);
      } catch (...) {
        // Closing does not fail; nothing may leave a destructor.
      }
    }
  } closer{table};
  view.SetProgress(0);
  OpenForReading(table, chosen_path);
  const engine::TableInfo& info = table.EngineInfo();
  const engine::ValidityChecks checks = engine::ReadValidityChecks(info);

  // The related tables' values, each read once; a table that cannot be read costs every rule
  // that needs it, each with its own warning.
  struct Keys {
    std::unique_ptr<KeySet> set;
    std::string problem;
  };
  std::map<std::string, Keys> key_sets;
  size_t not_checked = 0;
  const auto keys_of = [&](const std::string& stored, const std::vector<uint16_t>& fields,
                           const std::string& what) -> const KeySet* {
    const std::string path = FindRelatedTable(stored, chosen_path, given);
    std::string id = path;
    for (const uint16_t n : fields) id += Cat({"\x01", std::to_string(n)});
    auto found = key_sets.find(id);
    if (found == key_sets.end()) {
      Keys keys;
      try {
        keys.set = std::make_unique<KeySet>(ReadKeySet(path, fields));
      } catch (const std::exception& e) {
        keys.problem = ErrorText(e);
      }
      found = key_sets.emplace(id, std::move(keys)).first;
    }
    if (!found->second.set) {
      warnings.push_back(Cat({what, " not checked: ", found->second.problem}));
      ++not_checked;
    }
    return found->second.set.get();
  };

  std::vector<RelatedRule> related;
  size_t rule_count = 0;
  std::vector<std::optional<Picture>> pictures;
  for (const engine::FieldRules& rules : checks.fields) {
    rule_count += (rules.required ? 1 : 0) + (rules.minimum.present ? 1 : 0) +
                  (rules.maximum.present ? 1 : 0) + (rules.has_picture ? 1 : 0) +
                  (rules.has_lookup ? 1 : 0);
    pictures.emplace_back();
    if (rules.has_picture) {
      pictures.back() = Picture::Parse(rules.picture);
      if (!pictures.back()) {
        warnings.push_back(Cat({"picture '", rules.picture, "' of field '",
                                info.fields[rules.field_number - 1u].name,
                                "' is not one Paradox accepts; not checked"}));
        ++not_checked;
      }
    }
    if (rules.has_lookup) {
      const std::string what = Cat({"lookup table ", rules.lookup_table});
      related.push_back({what, {rules.field_number}, keys_of(rules.lookup_table, {1}, what)});
    }
  }
  for (const engine::IntegrityLink& link : checks.links) {
    ++rule_count;
    const std::string what =
        Cat({"referential integrity '", link.name, "' with ", link.parent_table});
    related.push_back({what, link.fields, keys_of(link.parent_table, link.parent_fields, what)});
  }

  // The key fields for the violation lines.
  std::vector<size_t> key_fields;
  for (const engine::IndexDesc& index : info.indexes) {
    if (!index.primary) continue;
    for (const uint16_t n : index.field_numbers) key_fields.push_back(n - 1u);
  }

  CheckResult result;
  const std::string name(FileNamePart(chosen_path));
  const engine::Cursor& cursor = table.Cursor();
  table.First();
  RecordProgress progress(view, table.RecordCount());
  std::vector<RuleScalar> tuple;
  std::string key;
  while (!table.Eof()) {
    const int32_t record = progress.NextRecord();
    ++result.records;
    std::string record_key;
    const auto report = [&](uint16_t field_number, const RuleScalar& value,
                            const std::string& rule) {
      if (record_key.empty()) {
        for (const size_t k : key_fields) {
          if (!record_key.empty()) record_key += ";";
          record_key += Shown(info, info.fields[k], ScalarFromCursor(cursor, k));
        }
        if (record_key.empty()) record_key.assign(1, '-');
      }
      const engine::FieldDesc& field = info.fields[field_number - 1u];
      view.SetGaugeVisible(false);
      // Names and values come from the table: their control characters are shown escaped.
      char number[16];
      std::snprintf(number, sizeof number, "%d", static_cast<int>(record));
      const std::string line =
          Cat({name, ": record ", number, ", key ", record_key, ": field '", field.name, "' = ",
               Shown(info, field, value), ": ", rule});
      platform::WriteText(out, EscapeControlCharacters(line, false) + "\n");
      std::fflush(out);  // the bar is drawn again with the next record's progress
      ++result.violations;
    };
    for (size_t r = 0; r < checks.fields.size(); ++r) {
      const engine::FieldRules& rules = checks.fields[r];
      const engine::FieldDesc& field = info.fields[rules.field_number - 1u];
      const RuleScalar value = ScalarFromCursor(cursor, rules.field_number - 1u);
      if (value.blank) {
        if (rules.required) report(rules.field_number, value, "required");
        continue;
      }
      if (rules.minimum.present) {
        const RuleScalar minimum = ScalarFromRule(field, rules, rules.minimum);
        if (!minimum.blank && CompareScalars(value, minimum) < 0) {
          report(rules.field_number, value,
                 Cat({"below the minimum ", Shown(info, field, minimum)}));
        }
      }
      if (rules.maximum.present) {
        const RuleScalar maximum = ScalarFromRule(field, rules, rules.maximum);
        if (!maximum.blank && CompareScalars(value, maximum) > 0) {
          report(rules.field_number, value,
                 Cat({"above the maximum ", Shown(info, field, maximum)}));
        }
      }
      if (pictures[r] && !pictures[r]->Matches(value.text)) {
        report(
            rules.field_number, value,
            Cat({"does not match the picture ",
                 engine::ConvertText(rules.picture, info.character_set, engine::AnsiCodePage())}));
      }
    }
    for (const RelatedRule& rule : related) {
      if (rule.keys == nullptr) continue;
      tuple.clear();
      for (const uint16_t n : rule.fields) tuple.push_back(ScalarFromCursor(cursor, n - 1u));
      if (!KeyOf(tuple, {}, &key)) continue;  // a blank value needs no parent
      if (rule.keys->keys.count(key) == 0) {
        // The field named is the first whose value, with those before it, no key begins with.
        size_t at = 0;
        std::string prefix;
        for (; at + 1 < tuple.size(); ++at) {
          prefix += Cat({at > 0 ? "\x01" : "", tuple[at].text});
          const std::string begins = prefix + '\x01';
          const auto next = rule.keys->keys.lower_bound(begins);
          if (next == rule.keys->keys.end() || next->compare(0, begins.size(), begins) != 0) break;
        }
        report(rule.fields[at], tuple[at], Cat({"no match in ", rule.description}));
      }
    }
    table.Next();
  }
  progress.Hide();
  const auto count = [](long long n, const char* word) {
    return Cat({std::to_string(n), " ", word, n == 1 ? "" : "s"});
  };
  // Rules that could not be checked are counted apart: the table is not called clean.
  const std::string summary =
      Cat({name, ": ", count(static_cast<long long>(result.records), "record"), ", ",
           count(static_cast<long long>(rule_count), "rule"),
           not_checked == 0
               ? std::string()
               : Cat({" (", std::to_string(not_checked), " not checked)"}),
           ", ", count(static_cast<long long>(result.violations), "violation"),
           not_checked == 0 ? "" : " in the rules checked"});
  platform::WriteText(out, EscapeControlCharacters(summary, false) + "\n");
  std::fflush(out);
  return result;
}

}  // namespace corvell
