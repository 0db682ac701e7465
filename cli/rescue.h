// The command line's rescue of damaged tables: --verify (one line per problem, a summary per
// table) and the report that ends a --salvage export.
#pragma once

#include <functional>
#include <string>

#include "engine/engine.h"

namespace corvell::cli {

class TerminalProgress;

// Prints one line (escaped by the caller's printer).
using LinePrinter = std::function<void(const std::string& line)>;

enum class VerifyOutcome { kHealthy, kProblems };

// Verifies the table at `chosen_path` (engine/table_verify.h): each problem as a line
// "PATH: place: what is wrong; what it costs", then "PATH: summary". Throws when a file of the
// table cannot be read at all.
VerifyOutcome VerifyOne(const std::string& chosen_path, TerminalProgress& view,
                        const LinePrinter& print);

// The report of a salvage export: the faults found, the values written blank or left out, how
// the records were found, then "PATH: salvage: N of M records recovered, K lost". Returns
// whether anything was lost (records of the header's count, or values).
bool PrintSalvageReport(const std::string& chosen_path, const engine::SalvageReport& report,
                        const LinePrinter& print);

// The summary line's text: "N of M records recovered, K lost" (M and K unknown: "N records
// recovered; the header's count is damaged").
std::string SalvageSummary(const engine::SalvageReport& report);

}  // namespace corvell::cli
