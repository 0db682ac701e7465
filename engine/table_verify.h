// Verifying a table's whole family, read-only: the header against itself and the file, the
// block chain, the free list and the blocks on neither, every value of every record, BLOB
// references against the .MB file, each index file against the table, and the .VAL file.
//
// The table's blocks are surveyed as a salvage walk does (salvage.h), so what the verification
// says can be recovered is exactly what a salvage export writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace corvell::engine {

enum class TableHealth {
  kHealthy,        // no problem found
  kReadable,       // problems, but every record and value can be read
  kRecordsAtRisk,  // records or values cannot be read
  kUnreadable,     // no record can be read: the header cannot be, or no block can be trusted
};

struct VerifyReport {
  std::string path;
  TableHealth health = TableHealth::kHealthy;
  // One line per problem: the file (name only), the place and what is wrong.
  std::vector<std::string> problems;
  std::optional<uint32_t> header_count;
  uint32_t readable = 0;  // records that can be trusted
  uint32_t lost = 0;      // of the header's count, records that cannot be
  size_t damaged_values = 0;
};

// What a verification reports as it goes: the records to check (once), then each one checked.
struct VerifyProgress {
  std::function<void(int32_t total)> started;
  std::function<void()> record_checked;
};

// Verifies the table `table_name` of `database`. Fails (EDBEngineError and the like) only when
// a file cannot be read at all: a missing table, a read error, a password that is not given;
// damage of any kind is reported. Replaces the engine's warning handler (SetWarningHandler)
// while the index walks run and clears it at the end.
VerifyReport VerifyTable(const Database& database, std::string_view table_name,
                         const PasswordList& passwords, const VerifyProgress& progress = {});

// "healthy", "damaged but readable in full", "damaged with records at risk", "unreadable".
std::string_view HealthText(TableHealth health);

}  // namespace corvell::engine
