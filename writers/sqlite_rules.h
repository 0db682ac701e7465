// corvell-export --sqlite: a table's validity checks (.VAL) carried into its SQLite schema.
//
//   required                  NOT NULL
//   minimum, maximum          CHECK ("col" >= value), CHECK ("col" <= value)
//   default                   DEFAULT value
//   picture                   CHECK ("col" IN (...)) for a list of fixed texts, CHECK ("col"
//                             GLOB '...') for a plain pattern of digits, any-characters and
//                             literals; any other picture is recorded only
//   table lookup              triggers AFTER INSERT and AFTER UPDATE OF "col" that refuse a
//                             value the lookup table's first field does not hold (Paradox
//                             checks a lookup when a value is entered; the lookup table may
//                             change freely afterwards)
//   referential integrity     FOREIGN KEY (fields) REFERENCES parent(key), ON UPDATE CASCADE
//                             where Paradox cascades (RESTRICT where it prohibits), ON DELETE
//                             RESTRICT (Paradox keeps no child without its parent)
//
// Every constraint is tried on the table's data first, with SQLite's own evaluation of the
// very values that are written: one that a record breaks is left out with a warning naming the
// field and the count of records. A foreign key needs its parent among the tables of the run
// (in any order) or in the database already, with that key as its primary key there, and every
// child value present in the parent; a lookup's triggers need the lookup table there and every
// value present in its first field; else they are recorded only. Numbers kept as text (BCD), bytes and blobs keep their minimum and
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
  // Made after the table's rows: "CREATE TRIGGER <a free name like name_hint> <body>".
  struct Trigger {
    std::string name_hint;
    std::string body;
  };
  std::vector<Trigger> triggers;
  struct Row {
    std::string field;    // UTF-8, "" for a rule of the table
    std::string rule;     // required, minimum, maximum, default, picture, lookup, integrity
    std::string paradox;  // the rule in Paradox's terms
    std::string schema;   // what became of it
  };
  std::vector<Row> rows;
};

// The tables that lookups and links may name: those of the run (chosen paths and their SQL
// tables' names, in the same order) and those that `db` lists in corvell_source (written by an
// earlier run, or earlier in this one).
struct RelatedTables {
  std::vector<std::string> paths;
  std::vector<std::string> names;
  sqlite3* db = nullptr;
};

// The rules of the open `table` (read from chosen_path's .VAL, tried on every record; the table
// is left before its first record again), to be written as the SQL table `table_name`.
// `column_names` are the SQL columns' names (UTF-8) by engine field index, "" for a field
// without a column. A link gets its FOREIGN KEY only where its parent's primary key is kept in
// SQLite. Warnings go to `warnings`; a .VAL file that cannot be read is one of them (the table
// is written without its rules).
SchemaRules TranslateRules(TTable& table, const std::string& chosen_path,
                           const std::string& table_name,
                           const std::vector<std::string>& column_names,
                           const RelatedTables& related, std::vector<std::string>& warnings);

// Replaces the rows of `table_name` in corvell_rules by `rules.rows` (the table is made when a
// row is to be written).
void WriteRulesTable(sqlite3* db, const std::string& table_name, const SchemaRules& rules);

}  // namespace corvell
