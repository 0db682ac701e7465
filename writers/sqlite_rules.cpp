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
#include "platform/file_access.h"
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

// Binds a record's value as the writer stores it to parameter `parameter` (the statement keeps
// its own copy of a text).
void BindScalar(sqlite3_stmt* stmt, SqlKind kind, const RuleScalar& value,
                const std::string& character_set, int parameter = 1) {
  if (value.blank) {
    sqlite3_bind_null(stmt, parameter);
    return;
  }
  switch (kind) {
    case SqlKind::kText: {
      const std::string text = engine::ConvertText(value.text, character_set, "UTF-8");
      sqlite3_bind_text(stmt, parameter, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
      return;
    }
    case SqlKind::kInteger:
      sqlite3_bind_int64(stmt, parameter, static_cast<sqlite3_int64>(value.number));
      return;
    case SqlKind::kReal:
      // NaN binds as NULL.
      sqlite3_bind_double(stmt, parameter, static_cast<double>(value.number));
      return;
    case SqlKind::kIsoText:
      sqlite3_bind_text(stmt, parameter, value.text.data(), static_cast<int>(value.text.size()),
                        SQLITE_TRANSIENT);
      return;
    case SqlKind::kOther:
      sqlite3_bind_null(stmt, parameter);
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

// Whether the values of `fields` (numbers from 1, stored as `kinds`) of every record of the
// open table `t` are distinct as SQLite compares them: whether they can be its primary key
// there. `t` is left before its first record.
bool KeyDistinct(TTable& t, const std::vector<uint16_t>& fields, const std::vector<SqlKind>& kinds) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
    sqlite3_close(raw);
    throw EDatabaseError("cannot open an SQLite database in memory");
  }
  const std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  std::string columns;
  std::string parameters;
  for (size_t i = 0; i < fields.size(); ++i) {
    columns += Cat({i > 0 ? ", " : "", "c", std::to_string(i)});
    parameters += i > 0 ? ", ?" : "?";
  }
  if (sqlite3_exec(db.get(), Cat({"CREATE TABLE k (", columns, ", PRIMARY KEY (", columns, "))"})
                                 .c_str(),
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw EDatabaseError("cannot try a key in SQLite");
  }
  sqlite3_stmt* insert_raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), Cat({"INSERT INTO k VALUES (", parameters, ")"}).c_str(), -1,
                         &insert_raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(insert_raw);
    throw EDatabaseError("cannot try a key in SQLite");
  }
  const StatementPtr insert(insert_raw);
  const engine::Cursor& cursor = t.Cursor();
  const std::string& charset = t.EngineInfo().character_set;
  bool distinct = true;
  for (t.First(); distinct && !t.Eof(); t.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      BindScalar(insert_raw, kinds[i], ScalarFromCursor(cursor, fields[i] - 1u), charset,
                 static_cast<int>(i + 1));
    }
    distinct = sqlite3_step(insert_raw) == SQLITE_DONE;
    sqlite3_reset(insert_raw);
  }
  t.First();
  return distinct;
}

// One constraint to be tried on the data.
struct Candidate {
  size_t row = 0;  // its row of SchemaRules::rows
  size_t field_index = 0;
  bool not_null = false;  // else a CHECK
  std::string clause;     // as written into the schema
  StatementPtr test;      // SELECT (expression on ?1)
  int64_t broken = 0;
};

// A foreign key or a lookup's check to be tried on the data.
struct ForeignKey {
  size_t row = 0;
  std::vector<uint16_t> fields;  // this table's, from 1
  std::string clause;            // a link: the table's clause; a lookup: what its triggers check
  std::vector<SchemaRules::Trigger> triggers;  // a lookup's
  KeySet keys;
  int64_t broken = 0;
};

// A table that a lookup or a link names.
struct ParentTable {
  std::string path;      // its Paradox file
  std::string name;      // its SQL table; "" when it is neither in this run nor in the database
  bool written = false;  // in the database already
  bool self = false;     // the table itself
};

bool SameFile(const std::string& a, const std::string& b) {
  platform::FileIdentity first;
  platform::FileIdentity second;
  return platform::IdentityOf(a, &first) && platform::IdentityOf(b, &second) && first == second;
}

// Runs `sql` on `db` and calls `row` with each row's statement.
template <typename Row>
void EachRow(sqlite3* db, const std::string& sql, const std::vector<std::string>& values,
             Row row) {
  if (db == nullptr) return;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return;
  }
  const StatementPtr stmt(raw);
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(raw, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_STATIC);
  }
  while (sqlite3_step(raw) == SQLITE_ROW) row(raw);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text == nullptr ? std::string() : std::string(text);
}

// The table of the database that corvell_source says was written from the Paradox file at
// `path`; "" when there is none.
std::string ExportedTableOf(sqlite3* db, const std::string& path) {
  std::string found;
  EachRow(db, "SELECT name, path FROM corvell_source", {}, [&](sqlite3_stmt* stmt) {
    if (found.empty() && SameFile(ColumnText(stmt, 1), path)) found = ColumnText(stmt, 0);
  });
  return found;
}

// Whether the database holds table `name`, written from the Paradox file at `path`.
bool WrittenFrom(sqlite3* db, const std::string& name, const std::string& path) {
  bool written = false;
  EachRow(db, "SELECT path FROM corvell_source WHERE name = ?1 COLLATE NOCASE", {name},
          [&](sqlite3_stmt* stmt) { written |= SameFile(ColumnText(stmt, 0), path); });
  return written;
}

// The columns of table `name`'s primary key, as the database holds it.
std::vector<std::string> PrimaryKeyColumns(sqlite3* db, const std::string& name) {
  std::vector<std::pair<int, std::string>> key;
  EachRow(db, "SELECT name, pk FROM pragma_table_info(?1)", {name}, [&](sqlite3_stmt* stmt) {
    if (sqlite3_column_int(stmt, 1) > 0) {
      key.emplace_back(sqlite3_column_int(stmt, 1), ColumnText(stmt, 0));
    }
  });
  std::sort(key.begin(), key.end());
  std::vector<std::string> out;
  for (auto& [position, column] : key) out.push_back(std::move(column));
  return out;
}

bool HasColumn(sqlite3* db, const std::string& table_name, const std::string& column) {
  bool found = false;
  EachRow(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", {table_name, column},
          [&](sqlite3_stmt*) { found = true; });
  return found;
}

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
                           const std::string& table_name,
                           const std::vector<std::string>& column_names,
                           const RelatedTables& related, std::vector<std::string>& warnings) {
  const engine::TableInfo& info = table.EngineInfo();
  SchemaRules out;
  out.column_clauses.resize(info.fields.size());
  // A damaged .VAL file costs the rules, not the table (as a damaged index costs its index).
  engine::ValidityChecks checks;
  try {
    checks = engine::ReadValidityChecks(info);
  } catch (const EDBEngineError& e) {
    warnings.push_back(Cat({"validity checks left out: ", ErrorText(e)}));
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
      // A number's picture is matched on its text, as --check matches it.
      const auto operand = [kind](const std::string& value) {
        return kind == SqlKind::kInteger ? Cat({"CAST(", value, " AS TEXT)"}) : value;
      };
      std::string expression;
      if (picture && (kind == SqlKind::kText || kind == SqlKind::kInteger) && !column.empty()) {
        expression = picture->SqlExpression(operand(Quoted(column)));
      }
      if (expression.empty()) {
        out.rows[row].schema = "recorded only: SQLite cannot express this picture exactly";
      } else {
        candidate(row, false, Cat({" CHECK (", expression, ")"}),
                  picture->SqlExpression(operand("?1")));
      }
    }
  }

  // Lookups and links: the tables they name, as the database knows them.
  const auto resolve = [&](const std::string& stored) {
    ParentTable parent;
    parent.path = FindRelatedTable(stored, chosen_path, related.paths);
    if (SameFile(parent.path, chosen_path)) {
      parent.self = true;
      parent.path = chosen_path;
      parent.name = table_name;
      return parent;
    }
    for (size_t i = 0; i < related.paths.size() && i < related.names.size(); ++i) {
      if (related.paths[i] == parent.path || SameFile(related.paths[i], parent.path)) {
        parent.name = related.names[i];
        parent.written = WrittenFrom(related.db, parent.name, parent.path);
        return parent;
      }
    }
    // Written by an earlier run into the same database (--append).
    parent.name = ExportedTableOf(related.db, parent.path);
    parent.written = !parent.name.empty();
    return parent;
  };
  // The parent's columns for `parent_fields` (UTF-8 names, by the parent's field names), or a
  // reason why there are none; `key_kept` tells whether they are (as a set) the parent's primary
  // key in the database.
  struct ParentColumns {
    std::vector<std::string> columns;
    std::vector<SqlKind> kinds;
    bool key_kept = false;
    std::string problem;
  };
  const auto parent_columns = [&](const ParentTable& parent,
                                  const std::vector<uint16_t>& parent_fields, bool need_key) {
    ParentColumns out_columns;
    try {
      std::unique_ptr<TTable> opened;
      const engine::TableInfo* parent_info = &info;
      if (!parent.self) {
        opened = std::make_unique<TTable>("Parent");
        opened->SetDatabaseName(std::string(DirectoryPart(parent.path)));
        opened->SetTableName(std::string(FileNamePart(parent.path)));
        opened->SetReadOnly(true);
        opened->SetActive(true);
        parent_info = &opened->EngineInfo();
      }
      for (const uint16_t n : parent_fields) {
        if (n == 0 || n > parent_info->fields.size()) {
          out_columns.problem = "the parent has no field " + std::to_string(n);
          return out_columns;
        }
        out_columns.columns.push_back(ansi_to_utf8(parent_info->fields[n - 1u].name));
        out_columns.kinds.push_back(KindOf(parent_info->fields[n - 1u]));
      }
      if (need_key) {
        std::vector<uint16_t> key;
        for (const engine::IndexDesc& index : parent_info->indexes) {
          if (index.primary) key = index.field_numbers;
        }
        std::vector<uint16_t> sorted_fields = parent_fields;
        std::sort(key.begin(), key.end());
        std::sort(sorted_fields.begin(), sorted_fields.end());
        if (key != sorted_fields) {
          out_columns.problem = "the parent's fields are not its primary key";
          return out_columns;
        }
      }
      if (parent.written) {
        // As the database holds it: its columns, and whether they are its primary key.
        const std::vector<std::string> key = PrimaryKeyColumns(related.db, parent.name);
        for (const std::string& column : out_columns.columns) {
          if (!HasColumn(related.db, parent.name, column)) {
            out_columns.problem = "a parent field has no column";
            return out_columns;
          }
        }
        std::vector<std::string> wanted = out_columns.columns;
        std::vector<std::string> held = key;
        std::sort(wanted.begin(), wanted.end());
        std::sort(held.begin(), held.end());
        out_columns.key_kept = wanted == held;
      } else if (need_key) {
        // Not written yet: its primary key is kept when SQLite finds its values distinct.
        out_columns.key_kept = parent.self ? KeyDistinct(table, parent_fields, out_columns.kinds)
                                           : KeyDistinct(*opened, parent_fields,
                                                         out_columns.kinds);
      }
      if (opened) opened->SetActive(false);
    } catch (const std::exception& e) {
      out_columns.problem = Cat({"the parent table cannot be read: ", ErrorText(e)});
    }
    return out_columns;
  };
  // The parent's values of `parent_fields`; a table that names itself gives its own.
  const auto parent_keys = [&](const ParentTable& parent,
                               const std::vector<uint16_t>& parent_fields) {
    if (!parent.self) return ReadKeySet(parent.path, parent_fields);
    KeySet own;
    own.path = chosen_path;
    std::vector<RuleScalar> values(parent_fields.size());
    std::string key;
    const engine::Cursor& cursor = table.Cursor();
    for (table.First(); !table.Eof(); table.Next()) {
      for (size_t i = 0; i < parent_fields.size(); ++i) {
        values[i] = ScalarFromCursor(cursor, parent_fields[i] - 1u);
      }
      if (KeyOf(values, {}, &key)) own.keys.insert(key);
    }
    table.First();
    return own;
  };

  std::vector<ForeignKey> foreign_keys;
  const auto related_rule = [&](size_t row, const std::vector<uint16_t>& fields,
                                const std::string& stored_parent,
                                const std::vector<uint16_t>& parent_fields, bool lookup,
                                bool cascade) {
    const ParentTable parent = resolve(stored_parent);
    if (parent.name.empty()) {
      out.rows[row].schema = Cat({"recorded only: the ", lookup ? "lookup" : "parent",
                                  " table is neither among the tables of this run nor in the "
                                  "database"});
      return;
    }
    for (const uint16_t n : fields) {
      if (n > column_names.size() || column_names[n - 1u].empty()) {
        out.rows[row].schema = "recorded only: a field has no column";
        return;
      }
    }
    const ParentColumns columns = parent_columns(parent, parent_fields, !lookup);
    if (!columns.problem.empty()) {
      out.rows[row].schema = Cat({"recorded only: ", columns.problem});
      return;
    }
    if (!lookup && !columns.key_kept) {
      out.rows[row].schema =
          "recorded only: the parent's primary key cannot be kept in SQLite (two of its keys "
          "are equal there)";
      return;
    }
    ForeignKey fk;
    fk.row = row;
    fk.fields = fields;
    if (lookup) {
      // Paradox checks a lookup when a value is entered, and lets the lookup table change
      // freely: a check on this table's inserts and updates, nothing on the other's.
      const std::string child = Quoted(column_names[fields[0] - 1u]);
      const std::string condition =
          Cat({"NEW.", child, " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM ", Quoted(parent.name),
               " WHERE ", Quoted(columns.columns[0]), " = NEW.", child, ")"});
      const std::string message = SqlString(Cat({"lookup: ", column_names[fields[0] - 1u],
                                                 " has no match in ", parent.name, ".",
                                                 columns.columns[0]}));
      const std::string action =
          Cat({" ON ", Quoted(table_name), " FOR EACH ROW WHEN ", condition,
               " BEGIN SELECT RAISE(ABORT, ", message, "); END"});
      const std::string hint = Cat({table_name, "_lookup_", column_names[fields[0] - 1u]});
      fk.triggers = {{hint + "_insert", Cat({"AFTER INSERT", action})},
                     {hint + "_update", Cat({"AFTER UPDATE OF ", child, action})}};
      fk.clause = Cat({"checked on inserts and updates: ", condition});
    } else {
      std::string child_list;
      std::string parent_list;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
          child_list += ", ";
          parent_list += ", ";
        }
        child_list += Quoted(column_names[fields[i] - 1u]);
        parent_list += Quoted(columns.columns[i]);
      }
      fk.clause = Cat({"FOREIGN KEY (", child_list, ") REFERENCES ", Quoted(parent.name), " (",
                       parent_list, ") ON UPDATE ", cascade ? "CASCADE" : "RESTRICT",
                       " ON DELETE RESTRICT"});
    }
    try {
      fk.keys = parent_keys(parent, parent_fields);
    } catch (const std::exception& e) {
      out.rows[row].schema =
          Cat({"recorded only: the parent table cannot be read: ", ErrorText(e)});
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
    related_rule(row, {rules.field_number}, rules.lookup_table, {1}, true, false);
  }
  for (const engine::IntegrityLink& link : checks.links) {
    const size_t row =
        add_row(ansi_to_utf8(FieldNames(info, link.fields)), "integrity",
                Cat({"Referential integrity '", utf8(link.name), "' with ", utf8(link.parent_table),
                     ", update rule ", link.cascade ? "cascade" : "prohibit"}));
    related_rule(row, link.fields, link.parent_table, link.parent_fields, false, link.cascade);
  }

  // The data: each constraint tried on every record's value as it is written.
  if (!candidates.empty() || !foreign_keys.empty()) {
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
        BindScalar(c.test.get(), kind, value, charset);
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
    if (fk.triggers.empty()) {
      out.table_clauses += Cat({", ", fk.clause});
    } else {
      out.triggers.insert(out.triggers.end(), fk.triggers.begin(), fk.triggers.end());
    }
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
