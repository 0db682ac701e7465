// The --info report of one table: version, block size, record count, code page and sort order
// (by name for every version), encryption, the fields (number, name, Paradox type: A20, N, $, D,
// T, @, S, I, L, M240, F, B, O, G, +, Y128, #2) and the indexes (name, fields, options). Names
// are shown in the terminal's character set (LC_CTYPE).
#pragma once

#include <string>

namespace corvell {
class TTable;
}

namespace corvell::cli {

// Opens the table at `chosen_path` through `table` (in its own order, read-only), returns the
// report and closes the table again. Throws the table source's failures.
std::string TableInfoReport(TTable& table, const std::string& chosen_path);

}  // namespace corvell::cli
