// The rules of a table's .VAL file as the command line uses them: values as texts and numbers,
// pictures parsed and matched, and the key values of a parent or lookup table.
//
// Values come in the engine's raw form (engine/field_value.h): a record's field as the cursor
// reads it, or a rule's minimum, maximum or default decoded the same way.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/val_file.h"

namespace corvell {

// A value of a field for comparison and display. Alpha values are text in the table's
// character set; every other kind is a number (logical 0/1, dates as day numbers, times as
// milliseconds, timestamps as their double, BCD as its decimal) with its portable text.
struct RuleScalar {
  bool blank = true;
  bool is_text = false;
  long double number = 0;
  std::string text;  // alpha: the value; others: the portable text (writers/portable_text.h)
};

// The value of field `field` from its raw engine form (`present` false: blank).
RuleScalar ScalarFromRaw(const engine::FieldDesc& field, std::span<const uint8_t> raw,
                         bool present);
// A rule's minimum, maximum or default value.
RuleScalar ScalarFromRule(const engine::FieldDesc& field, const engine::FieldRules& rules,
                          const engine::RuleValue& value);
// The current record's value of field `index` (0-based).
RuleScalar ScalarFromCursor(const engine::Cursor& cursor, size_t index);

// <0, 0, >0. Text compares byte by byte; a number with a text never happens (one field).
int CompareScalars(const RuleScalar& a, const RuleScalar& b);

// An error's message as one line: its lines joined by "; ", each without a closing full stop.
std::string ErrorText(const std::exception& e);

// `text` as an SQL string literal: in single quotes, inner single quotes doubled.
std::string SqlString(std::string_view text);

// The text of a value as --info and --check show it, in the table's character set for alpha
// fields: alpha as it is, logical True/False, numbers and dates in their portable texts.
std::string ScalarText(const engine::FieldDesc& field, const RuleScalar& value);

// A Paradox picture: alternatives separated by commas at the top level ("G,PG,R,X"), each of
// # digit, ? letter, & letter (shown upper-case), ~ letter (lower-case),
// @ any character, ! any character (upper-case), ; the next character literally, *n item
// (exactly n times; * alone: any number of times), [a,b] optional alternatives, {a,b}
// alternatives; any other character stands for itself (matched without regard to case, as
// Paradox fills it in). Letters are A-Z, a-z and every character above 0x7F.
class Picture {
 public:
  // nullopt when the picture is malformed (unbalanced brackets, a ';' or '*' at the end) or its
  // counted repeats nest to more than 1024 repetitions (more than any field can hold).
  static std::optional<Picture> Parse(std::string_view text);
  // Whether the whole of `value` fits; the time taken grows with the value's length alone,
  // whatever the picture (the picture's automaton keeps the steps it has worked out: a Picture
  // is not to be shared between threads).
  bool Matches(std::string_view value) const;

  // An SQLite expression on `column` (a quoted name) that holds exactly when a value matches,
  // where one exists: a list of fixed alternatives ({G,PG,R,X}) becomes IN (...), a sequence of
  // single characters (#, ?, &, ~, @, !, literals) a GLOB; "" otherwise.
  std::string SqlExpression(const std::string& column) const;

  struct Node;
  struct Automaton;
  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  ~Picture();

 private:
  Picture();
  std::unique_ptr<Node> root_;
  std::unique_ptr<Automaton> automaton_;
};

// The values of some fields of a table (a parent's key, a lookup table's first field), each
// tuple as one text: the fields' texts joined by a 0x01 byte.
struct KeySet {
  std::string path;  // the table they were read from
  std::set<std::string> keys;
};

// Joins the texts of a tuple of values as KeySet does; false when one of them is blank.
bool KeyOf(const std::vector<RuleScalar>& values,
           const std::vector<const engine::FieldDesc*>& fields, std::string* key);

// Where a table named `stored_name` (as a .VAL stores it, a file name possibly with a Windows
// path) is looked for: among `given` (chosen paths of this run, by file name without regard to
// case) first, else beside `child_path` (where the engine finds it without regard to case).
std::string FindRelatedTable(const std::string& stored_name, const std::string& child_path,
                             const std::vector<std::string>& given);

}  // namespace corvell
