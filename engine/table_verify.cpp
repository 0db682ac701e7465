#include "engine/table_verify.h"

#include <exception>
#include <memory>
#include <utility>

#include "base/errors.h"
#include "engine/engine_errors.h"
#include "engine/salvage.h"
#include "engine/val_file.h"

namespace corvell::engine {
namespace {

constexpr size_t kFieldBuffer = 512;

// Whether an engine failure is damage of what was read (reported), rather than a file that
// cannot be read at all (raised).
bool IsDamage(uint16_t code) {
  return code == kErrCorruptHeader || code == kErrCorruptBlock || code == kErrCorruptBlob ||
         code == kErrCorruptIndex || code == kErrCorruptValidity || code == kErrNotSupported;
}

// The lines of an engine message that say what is wrong: without its first line (the code's
// text) and the lines naming the file, joined by "; ".
std::string What(const std::string& text) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      continue;
    }
    if (line.empty() || line.find(": /") != std::string::npos || line.rfind("Table: ", 0) == 0 ||
        line.rfind("Index: ", 0) == 0) {
      continue;
    }
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

std::string What(const EDBEngineError& e) {
  const std::string out = What(e.Message());
  return out.empty() ? std::string(EngineErrorText(e.ErrorCode())) : out;
}

std::string FileName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view HealthText(TableHealth health) {
  switch (health) {
    case TableHealth::kHealthy:
      return "healthy";
    case TableHealth::kReadable:
      return "damaged but readable in full";
    case TableHealth::kRecordsAtRisk:
      return "damaged with records at risk";
    case TableHealth::kUnreadable:
      return "unreadable";
  }
  return "unreadable";
}

VerifyReport VerifyTable(const Database& database, std::string_view table_name,
                         const PasswordList& passwords, const VerifyProgress& progress) {
  VerifyReport report;
  report.path = std::string(table_name);
  const std::string table_file = FileName(table_name);
  auto problem = [&report](const std::string& file, const std::string& text) {
    report.problems.push_back(file + ": " + text);
  };

  // The table itself, through a salvage walk: every block surveyed, every value read.
  auto salvage = std::make_shared<SalvageReport>();
  CursorOptions options;
  options.table_name = std::string(table_name);
  options.open_mode = OpenMode::kReadOnly;
  options.salvage_report = salvage;
  std::unique_ptr<Cursor> cursor;
  try {
    cursor = database.OpenCursor(options, passwords);
  } catch (const EDBEngineError& e) {
    if (!IsDamage(e.ErrorCode())) throw;
    problem(table_file, "header: " + What(e) +
                            "; the table cannot be read (--salvage --header-from OTHER.DB "
                            "takes the structure from a table of the same layout)");
    report.health = TableHealth::kUnreadable;
    return report;
  }
  const TableInfo info = cursor->Info();
  report.path = info.path;
  for (const std::string& line : salvage->problems) problem(table_file, line);

  if (progress.started) progress.started(cursor->RecordCount());
  std::vector<uint8_t> buffer(kFieldBuffer);
  std::vector<uint8_t> blob;
  cursor->SetToBegin();
  while (cursor->Next()) {
    for (size_t i = 0; i < info.fields.size(); ++i) {
      if (info.fields[i].logical_type == LogicalType::kBlob) {
        cursor->ReadBlob(i, blob);
      } else {
        cursor->ReadField(i, buffer, nullptr);
      }
    }
    if (progress.record_checked) progress.record_checked();
  }
  for (const std::string& line : salvage->values) problem(table_file, line);
  report.header_count = salvage->header_count;
  report.readable = salvage->recovered;
  report.lost = salvage->lost;
  report.damaged_values = salvage->values.size();
  const bool chain_sound = salvage->problems.empty();
  cursor.reset();

  // Each index against the table: every record once, in the index's order (the walk's own
  // checks, walk_check.h). Only a sound table can be held against its indexes.
  for (const IndexDesc& index : info.indexes) {
    const std::string file = index.file_name.empty() ? table_file : index.file_name;
    if (!index.damage.empty()) {
      const std::string what = What(index.damage);
      problem(file, what.empty() ? index.damage : what);
      continue;
    }
    if (index.primary || index.file_name.empty()) continue;
    if (!chain_sound) {
      problem(file, "not checked: the table's blocks are damaged");
      continue;
    }
    std::vector<std::string> warnings;
    SetWarningHandler([&warnings](const std::string& text) { warnings.push_back(text); });
    try {
      CursorOptions walk;
      walk.table_name = std::string(table_name);
      walk.open_mode = OpenMode::kReadOnly;
      walk.index_name = index.file_name;
      std::unique_ptr<Cursor> in_order = database.OpenCursor(walk, passwords);
      in_order->SetToBegin();
      while (in_order->Next()) {
      }
    } catch (const EDBEngineError& e) {
      if (!IsDamage(e.ErrorCode())) {
        SetWarningHandler(nullptr);
        throw;
      }
      warnings.push_back(What(e));
    }
    SetWarningHandler(nullptr);
    for (const std::string& warning : warnings) problem(file, warning);
  }

  // The validity checks.
  if (!info.validity_file.empty()) {
    try {
      (void)ReadValidityChecks(info);
    } catch (const EDBEngineError& e) {
      if (!IsDamage(e.ErrorCode())) throw;
      problem(info.validity_file, What(e));
    }
  }

  if (report.problems.empty()) {
    report.health = TableHealth::kHealthy;
  } else if (report.readable == 0 && report.header_count.value_or(1) > 0) {
    report.health = TableHealth::kUnreadable;
  } else if (report.lost > 0 || report.damaged_values > 0 || !report.header_count) {
    report.health = TableHealth::kRecordsAtRisk;
  } else {
    report.health = TableHealth::kReadable;
  }
  return report;
}

}  // namespace corvell::engine
