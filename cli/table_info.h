// The --info report of one table: version, block size, record count, code page and sort order,
// encryption, the fields (name, kind, size) and the indexes (name, fields, options).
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
