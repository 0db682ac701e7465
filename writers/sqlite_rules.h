// corvell-export --sqlite: a table's validity checks (.VAL) carried into its SQLite schema.
//
//   required                  NOT NULL
//   minimum, maximum          CHECK ("col" >= value), CHECK ("col" <= value)
//   default                   DEFAULT value
//   picture                   CHECK ("col" IN (...)) for a list of fixed texts, CHECK ("col"
//                             GLOB '...') for a plain pattern of digits, any-characters and
//                             literals; any other picture is recorded only
//   table lookup              FOREIGN KEY ("col") REFERENCES lookup(first field)
//   referential integrity     FOREIGN KEY (fields) REFERENCES parent(key), ON UPDATE CASCADE
//                             where Paradox cascades (RESTRICT where it prohibits), ON DELETE
//                             RESTRICT (Paradox keeps no child without its parent)
//
// Every constraint is tried on the table's data first, with SQLite's own evaluation of the
// very values that are written: one that a record breaks is left out with a warning naming the
// field and the count of records. A foreign key needs its parent among the tables of the run
// (in any order) with that key as its primary key, and every child value present in the parent;
// else it is recorded only. Numbers kept as text (BCD), bytes and blobs keep their minimum and
// maximum as records only. The table corvell_rules lists every rule of every table written:
// table, field, rule, its Paradox text and what became of it in the schema.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvell {
class TTable;
}

namespace corvell {

// A name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string Quoted(std::string_view name);

struct SchemaRules {
  std::vector<std::string> column_clauses;  // by engine field index: " NOT NULL DEFAULT ..."
  std::string table_clauses;                // ", FOREIGN KEY (...) REFERENCES ..."
  struct Row {
    std::string field;    // UTF-8, "" for a rule of the table
    std::string rule;     // required, minimum, maximum, default, picture, lookup, integrity
    std::string paradox;  // the rule in Paradox's terms
    std::string schema;   // what became of it
  };
  std::vector<Row> rows;
};

// The rules of the open `table` (read from chosen_path's .VAL, tried on every record; the table
// is left before its first record again). `column_names` are the SQL columns' names (UTF-8) by
// engine field index, "" for a field without a column; `run_tables` are the chosen paths of
// the run. Warnings go to `warnings`; a .VAL file that cannot be read is one of them (the table
// is written without its rules).
SchemaRules TranslateRules(TTable& table, const std::string& chosen_path,
                           const std::vector<std::string>& column_names,
                           const std::vector<std::string>& run_tables,
                           std::vector<std::string>& warnings);

// Replaces the rows of `table_name` in corvell_rules by `rules.rows` (the table is made when a
// row is to be written).
void WriteRulesTable(sqlite3* db, const std::string& table_name, const SchemaRules& rules);

}  // namespace corvell
