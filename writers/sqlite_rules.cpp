#include "writers/sqlite_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "base/errors.h"
#include "base/paths.h"
#include "writers/validity_check.h"
#include "writers/validity_rules.h"
#include "engine/code_page.h"
#include "engine/val_file.h"
#include "tableaccess/ttable.h"

namespace corvell {

// A name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

constexpr const char* kRulesTable = "corvell_rules";

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

// How a field's values are stored in SQLite (as the writer stores them).
enum class SqlKind { kText, kInteger, kReal, kIsoText, kOther };

SqlKind KindOf(const engine::FieldDesc& field) {
  switch (field.logical_type) {
    case engine::LogicalType::kString:
      return SqlKind::kText;
    case engine::LogicalType::kInt16:
    case engine::LogicalType::kInt32:
    case engine::LogicalType::kUInt32:
    case engine::LogicalType::kBool:
      return SqlKind::kInteger;
    case engine::LogicalType::kFloat:
      return SqlKind::kReal;
    case engine::LogicalType::kDate:
    case engine::LogicalType::kTime:
    case engine::LogicalType::kTimestamp:
      return SqlKind::kIsoText;
    default:
      return SqlKind::kOther;
  }
}

// A value as an SQL literal; "" when it has none (blank, not finite, a kind kept otherwise).
std::string Literal(SqlKind kind, const RuleScalar& value, const std::string& character_set) {
  if (value.blank) return "";
  switch (kind) {
    case SqlKind::kText:
      return SqlString(engine::ConvertText(value.text, character_set, "UTF-8"));
    case SqlKind::kInteger:
      return std::to_string(static_cast<long long>(value.number));
    case SqlKind::kReal: {
      const double d = static_cast<double>(value.number);
      if (!std::isfinite(d)) return "";
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", d);
      return text;
    }
    case SqlKind::kIsoText:
      return SqlString(value.text);
    case SqlKind::kOther:
      return "";
  }
  return "";
}

// Binds a record's value as the writer stores it.
void BindScalar(sqlite3_stmt* stmt, SqlKind kind, const RuleScalar& value,
                const std::string& character_set, std::string& buffer) {
  if (value.blank) {
    sqlite3_bind_null(stmt, 1);
    return;
  }
  switch (kind) {
    case SqlKind::kText:
      buffer = engine::ConvertText(value.text, character_set, "UTF-8");
      sqlite3_bind_text(stmt, 1, buffer.data(), static_cast<int>(buffer.size()), SQLITE_STATIC);
      return;
    case SqlKind::kInteger:
      sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(value.number));
      return;
    case SqlKind::kReal:
      sqlite3_bind_double(stmt, 1, static_cast<double>(value.number));  // NaN binds as NULL
      return;
    case SqlKind::kIsoText:
      sqlite3_bind_text(stmt, 1, value.text.data(), static_cast<int>(value.text.size()),
                        SQLITE_STATIC);
      return;
    case SqlKind::kOther:
      sqlite3_bind_null(stmt, 1);
      return;
  }
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// One constraint to be tried on the data.
struct Candidate {
  size_t row = 0;  // its row of SchemaRules::rows
  size_t field_index = 0;
  bool not_null = false;  // else a CHECK
  std::string clause;     // as written into the schema
  StatementPtr test;      // SELECT (expression on ?1)
  int64_t broken = 0;
};

// A foreign key to be tried on the data.
struct ForeignKey {
  size_t row = 0;
  std::vector<uint16_t> fields;  // this table's, from 1
  std::string clause;
  KeySet keys;
  int64_t broken = 0;
};

std::string FieldNames(const engine::TableInfo& info, const std::vector<uint16_t>& fields) {
  std::string out;
  for (const uint16_t n : fields) {
    if (!out.empty()) out += ";";
    out += info.fields[n - 1u].name;
  }
  return out;
}

}  // namespace

SchemaRules TranslateRules(TTable& table, const std::string& chosen_path,
                           const std::vector<std::string>& column_names,
                           const std::vector<std::string>& run_tables,
                           std::vector<std::string>& warnings) {
  const engine::TableInfo& info = table.EngineInfo();
  SchemaRules out;
  out.column_clauses.resize(info.fields.size());
  // A damaged .VAL file costs the rules, not the table (as a damaged index costs its index).
  engine::ValidityChecks checks;
  try {
    checks = engine::ReadValidityChecks(info);
  } catch (const EDBEngineError& e) {
    warnings.push_back(Cat({"validity checks left out: ", e.what()}));
    return out;
  }
  if (checks.fields.empty() && checks.links.empty()) return out;
  const std::string& charset = info.character_set;
  const auto utf8 = [&charset](const std::string& text) {
    return engine::ConvertText(text, charset, "UTF-8");
  };
  const auto ansi_to_utf8 = [](const std::string& text) {
    return engine::ConvertText(text, engine::AnsiCodePage(), "UTF-8");
  };

  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
    sqlite3_close(raw);
    throw EDatabaseError("cannot open an SQLite database in memory");
  }
  const std::unique_ptr<sqlite3, SqliteCloser> scratch(raw);
  const auto prepare = [&scratch](const std::string& expression) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = Cat({"SELECT (", expression, ")"});
    if (sqlite3_prepare_v2(scratch.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return StatementPtr();
    }
    return StatementPtr(stmt);
  };

  std::vector<Candidate> candidates;
  const auto add_row = [&out](std::string field, std::string rule, std::string paradox) {
    out.rows.push_back({std::move(field), std::move(rule), std::move(paradox), ""});
    return out.rows.size() - 1;
  };
  for (const engine::FieldRules& rules : checks.fields) {
    const size_t index = rules.field_number - 1u;
    const engine::FieldDesc& field = info.fields[index];
    const std::string column = index < column_names.size() ? column_names[index] : "";
    const std::string field_utf8 = ansi_to_utf8(field.name);
    const SqlKind kind = KindOf(field);
    const auto candidate = [&](size_t row, bool not_null, const std::string& clause,
                               const std::string& test_expression) {
      Candidate c;
      c.row = row;
      c.field_index = index;
      c.not_null = not_null;
      c.clause = clause;
      if (!not_null) {
        c.test = prepare(test_expression);
        if (!c.test) {
          out.rows[row].schema = "recorded only: SQLite cannot evaluate it";
          return;
        }
      }
      candidates.push_back(std::move(c));
    };
    if (rules.required) {
      const size_t row = add_row(field_utf8, "required", "Required");
      if (column.empty()) {
        out.rows[row].schema = "recorded only: the field has no column";
      } else {
        candidate(row, true, " NOT NULL", "");
      }
    }
    const auto bound = [&](const char* rule, const char* label, const engine::RuleValue& v,
                           const char* op) {
      if (!v.present) return;
      const RuleScalar value = ScalarFromRule(field, rules, v);
      const size_t row = add_row(field_utf8, rule, Cat({label, " ", utf8(value.text)}));
      const std::string literal = Literal(kind, value, charset);
      if (column.empty()) {
        out.rows[row].schema = "recorded only: the field has no column";
      } else if (literal.empty()) {
        out.rows[row].schema = "recorded only: no exact SQLite form for this field type";
      } else {
        candidate(row, false, Cat({" CHECK (", Quoted(column), " ", op, " ", literal, ")"}),
                  Cat({"?1 ", op, " ", literal}));
      }
    };
    bound("minimum", "Minimum", rules.minimum, ">=");
    bound("maximum", "Maximum", rules.maximum, "<=");
    if (rules.default_value.present) {
      const RuleScalar value = ScalarFromRule(field, rules, rules.default_value);
      const size_t row = add_row(field_utf8, "default", Cat({"Default ", utf8(value.text)}));
      const std::string literal = Literal(kind, value, charset);
      if (column.empty() || literal.empty()) {
        out.rows[row].schema = column.empty()
                                   ? "recorded only: the field has no column"
                                   : "recorded only: no exact SQLite form for this field type";
      } else {
        out.column_clauses[index] += Cat({" DEFAULT ", literal});
        out.rows[row].schema = Cat({"DEFAULT ", literal});
      }
    }
    if (rules.has_picture) {
      const size_t row = add_row(field_utf8, "picture", Cat({"Picture ", utf8(rules.picture)}));
      // Parsed in UTF-8, the text SQLite compares (a picture with other than ASCII characters
      // is not translated: such characters match without regard to case).
      const std::optional<Picture> picture = Picture::Parse(utf8(rules.picture));
      std::string expression;
      if (picture && (kind == SqlKind::kText || kind == SqlKind::kInteger) && !column.empty()) {
        expression = picture->SqlExpression(Quoted(column));
      }
      if (expression.empty()) {
        out.rows[row].schema = "recorded only: SQLite cannot express this picture exactly";
      } else {
        candidate(row, false, Cat({" CHECK (", expression, ")"}), picture->SqlExpression("?1"));
      }
    }
  }

  // Foreign keys: table lookups and referential integrity.
  std::vector<ForeignKey> foreign_keys;
  const auto foreign_key = [&](size_t row, const std::vector<uint16_t>& fields,
                               const std::string& stored_parent,
                               std::vector<uint16_t> parent_fields, bool cascade) {
    const std::string parent_path = FindRelatedTable(stored_parent, chosen_path, run_tables);
    bool in_run = false;
    for (const std::string& given : run_tables) in_run |= given == parent_path;
    if (!in_run) {
      out.rows[row].schema = "recorded only: the parent table is not among the tables of this run";
      return;
    }
    for (const uint16_t n : fields) {
      if (n > column_names.size() || column_names[n - 1u].empty()) {
        out.rows[row].schema = "recorded only: a field has no column";
        return;
      }
    }
    TTable parent("Parent");
    std::vector<std::string> parent_columns;
    std::string refused;
    try {
      parent.SetDatabaseName(std::string(DirectoryPart(parent_path)));
      parent.SetTableName(std::string(FileNamePart(parent_path)));
      parent.SetReadOnly(true);
      parent.SetActive(true);
      const engine::TableInfo& parent_info = parent.EngineInfo();
      std::vector<uint16_t> key;
      for (const engine::IndexDesc& index : parent_info.indexes) {
        if (index.primary) key = index.field_numbers;
      }
      std::vector<uint16_t> sorted_key = key;
      std::vector<uint16_t> sorted_fields = parent_fields;
      std::sort(sorted_key.begin(), sorted_key.end());
      std::sort(sorted_fields.begin(), sorted_fields.end());
      if (sorted_key != sorted_fields) {
        refused = "the parent's fields are not its primary key";
      }
      for (const uint16_t n : parent_fields) {
        for (const TFieldDef& def : parent.FieldDefs()) {
          if (def.field_no == n) parent_columns.push_back(ansi_to_utf8(def.name));
        }
      }
      if (refused.empty() && parent_columns.size() != parent_fields.size()) {
        refused = "a parent field has no column";
      }
      parent.SetActive(false);
    } catch (const std::exception& e) {
      refused = Cat({"the parent table cannot be read: ", e.what()});
    }
    if (!refused.empty()) {
      out.rows[row].schema = Cat({"recorded only: ", refused});
      return;
    }
    ForeignKey fk;
    fk.row = row;
    fk.fields = fields;
    std::string child_list;
    std::string parent_list;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) {
        child_list += ", ";
        parent_list += ", ";
      }
      child_list += Quoted(column_names[fields[i] - 1u]);
      parent_list += Quoted(parent_columns[i]);
    }
    fk.clause = Cat({"FOREIGN KEY (", child_list, ") REFERENCES ",
                     Quoted(engine::ConvertText(std::string(FileStem(parent_path)),
                                                engine::AnsiCodePage(), "UTF-8")),
                     " (", parent_list, ") ON UPDATE ", cascade ? "CASCADE" : "RESTRICT",
                     " ON DELETE RESTRICT"});
    try {
      fk.keys = ReadKeySet(parent_path, parent_fields);
    } catch (const std::exception& e) {
      out.rows[row].schema = Cat({"recorded only: the parent table cannot be read: ", e.what()});
      return;
    }
    foreign_keys.push_back(std::move(fk));
  };
  for (const engine::FieldRules& rules : checks.fields) {
    if (!rules.has_lookup) continue;
    const std::string field_utf8 = ansi_to_utf8(info.fields[rules.field_number - 1u].name);
    const size_t row =
        add_row(field_utf8, "lookup",
                Cat({"Lookup ", utf8(rules.lookup_table), " (",
                     rules.lookup_all_fields ? "all corresponding fields" : "just current field",
                     ", ", rules.lookup_help ? "help and fill" : "fill no help", ")"}));
    foreign_key(row, {rules.field_number}, rules.lookup_table, {1}, true);
  }
  for (const engine::IntegrityLink& link : checks.links) {
    const size_t row =
        add_row(ansi_to_utf8(FieldNames(info, link.fields)), "integrity",
                Cat({"Referential integrity '", utf8(link.name), "' with ", utf8(link.parent_table),
                     ", update rule ", link.cascade ? "cascade" : "prohibit"}));
    foreign_key(row, link.fields, link.parent_table, link.parent_fields, link.cascade);
  }

  // The data: each constraint tried on every record's value as it is written.
  if (!candidates.empty() || !foreign_keys.empty()) {
    std::string buffer;
    std::string key;
    std::vector<RuleScalar> tuple;
    const engine::Cursor& cursor = table.Cursor();
    for (table.First(); !table.Eof(); table.Next()) {
      for (Candidate& c : candidates) {
        const RuleScalar value = ScalarFromCursor(cursor, c.field_index);
        const SqlKind kind = KindOf(info.fields[c.field_index]);
        if (c.not_null) {
          const bool null = value.blank || (kind == SqlKind::kReal &&
                                            std::isnan(static_cast<double>(value.number)));
          if (null) ++c.broken;
          continue;
        }
        BindScalar(c.test.get(), kind, value, charset, buffer);
        // A CHECK holds unless its expression is false (NULL passes, as in SQLite).
        if (sqlite3_step(c.test.get()) == SQLITE_ROW &&
            sqlite3_column_type(c.test.get(), 0) != SQLITE_NULL &&
            sqlite3_column_int64(c.test.get(), 0) == 0) {
          ++c.broken;
        }
        sqlite3_reset(c.test.get());
      }
      for (ForeignKey& fk : foreign_keys) {
        tuple.clear();
        for (const uint16_t n : fk.fields) tuple.push_back(ScalarFromCursor(cursor, n - 1u));
        if (KeyOf(tuple, {}, &key) && fk.keys.keys.count(key) == 0) ++fk.broken;
      }
    }
    table.First();
  }

  const auto broken_by = [](int64_t count) {
    return Cat({"left out: ", std::to_string(count),
                count == 1 ? " record breaks" : " records break", " it"});
  };
  for (const Candidate& c : candidates) {
    SchemaRules::Row& row = out.rows[c.row];
    if (c.broken > 0) {
      row.schema = c.not_null
                       ? Cat({"left out: ", std::to_string(c.broken),
                              c.broken == 1 ? " record holds" : " records hold", " no value"})
                       : broken_by(c.broken);
      warnings.push_back(Cat({"field '", row.field, "': ", row.paradox, ": ", row.schema}));
      continue;
    }
    out.column_clauses[c.field_index] += c.clause;
    row.schema = c.clause.substr(1);
  }
  for (const ForeignKey& fk : foreign_keys) {
    SchemaRules::Row& row = out.rows[fk.row];
    if (fk.broken > 0) {
      row.schema = broken_by(fk.broken);
      warnings.push_back(Cat({"field '", row.field, "': ", row.paradox, ": ", row.schema}));
      continue;
    }
    out.table_clauses += Cat({", ", fk.clause});
    row.schema = fk.clause;
  }
  return out;
}

void WriteRulesTable(sqlite3* db, const std::string& table_name, const SchemaRules& rules) {
  const auto exec = [db](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw EDatabaseError(Cat({"cannot write ", kRulesTable, ": ", sqlite3_errmsg(db)}));
    }
  };
  if (rules.rows.empty()) {
    sqlite3_stmt* probe = nullptr;
    const bool exists = sqlite3_prepare_v2(db, "SELECT 1 FROM corvell_rules LIMIT 0", -1, &probe,
                                           nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!exists) return;
  }
  exec(Cat({"CREATE TABLE IF NOT EXISTS ", kRulesTable,
            " (table_name TEXT COLLATE NOCASE, field TEXT, rule TEXT, paradox TEXT, "
            "schema TEXT)"}));
  const auto run = [db](const std::string& sql, const std::vector<std::string>& values) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      throw EDatabaseError(Cat({"cannot write ", kRulesTable, ": ", sqlite3_errmsg(db)}));
    }
    for (size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_STATIC);
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      throw EDatabaseError(Cat({"cannot write ", kRulesTable, ": ", sqlite3_errmsg(db)}));
    }
  };
  run(Cat({"DELETE FROM ", kRulesTable, " WHERE table_name = ?"}), {table_name});
  for (const SchemaRules::Row& row : rules.rows) {
    run(Cat({"INSERT INTO ", kRulesTable, " VALUES (?, ?, ?, ?, ?)"}),
        {table_name, row.field, row.rule, row.paradox, row.schema});
  }
}

}  // namespace corvell
