// Driver and index choice of a table: pure functions of the table's settings and index list.
//
// Index choice by fields runs two passes over the index list; descending and expression indexes
// are never taken. Pass one takes the first index whose fields equal the requested text (names
// compared as by SameTextAnsi); pass two, only when pass one found none, takes the first index
// whose fields begin with the requested text followed by ";". In each pass an index whose file is
// damaged is taken only when no sound one fits, but a damaged index of pass one wins over any of
// pass two: it is the order asked for, which the engine builds from the records with a warning
// (a cursor on a damaged index whose fields its file no longer tells fails with the engine's
// message, which names the file and the damage). So with a request "CLLI;ITEM":
//   "clli;item"          matches in pass one
//   "CLLI;ITEM;DATE"     matches in pass two (an exact match listed later still wins)
//   "CLLI;ITEMNO"        never matches (the next character is not ";")
//   "CLLI"               never matches
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "tableaccess/ttable.h"

namespace corvell {

// "PARADOX", "DBASE" or "ASCIIDRV". ttDefault looks at the extension of the table's file name
// (from its last "."): ".DBF" gives "DBASE", ".TXT" gives "ASCIIDRV" (ASCII case ignored), any
// other extension and no extension give "PARADOX".
std::string DriverForTable(TTableType type, std::string_view table_name);

// Whether the table is a dBASE table: ttDBase, or ttDefault with a ".DBF" name.
bool IsDBaseTable(TTableType type, std::string_view table_name);

// The index definitions of an engine index list, in its order.
std::vector<TIndexDef> IndexDefsFromEngine(const std::vector<engine::IndexDesc>& indexes);

// The position of the index chosen for `fields`, or nullopt when none fits.
std::optional<size_t> FindIndexForFields(const std::vector<TIndexDef>& defs,
                                         std::string_view fields);

struct IndexSelection {
  std::string name;  // "" : the engine's default order
  std::string tag;
};

// The index name and tag to open the cursor with, from the index selector.
//   selector empty                  -> no index
//   selector is a name              -> that name
//   selector lists fields           -> the chosen index's name (its file's name when it has
//                                      none or another index has the same), or EDatabaseError
//                                      "'<component>' has no index for fields '<fields>'"
// On a dBASE table an index name not ending in ".NDX" must be among `defs` (else EDatabaseError
// "Index does not exist. Index: <selector>"); its source file becomes the name and its name the
// tag.
IndexSelection ChooseIndex(std::string_view selector, bool selector_is_fields,
                           const std::vector<TIndexDef>& defs, bool dbase_table,
                           std::string_view component_name);

}  // namespace corvell
