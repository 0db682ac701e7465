#include "cli/rescue.h"

#include <memory>

#include "base/paths.h"
#include "cli/terminal_progress.h"
#include "engine/salvage.h"
#include "engine/table_verify.h"
#include "tableaccess/cursor_open.h"
#include "tableaccess/ttable.h"

namespace corvell::cli {

VerifyOutcome VerifyOne(const std::string& chosen_path, TerminalProgress& view,
                        const LinePrinter& print) {
  TSession& session = TSession::Default();
  const std::string directory(DirectoryPart(chosen_path));
  const std::string file(FileNamePart(chosen_path));
  engine::Database& database = session.OpenDatabase(directory).Engine();
  engine::VerifyProgress progress;
  progress.started = [&view](int32_t total) {
    view.RecordTotalKnown(total);
    view.SetGaugeVisible(true);
  };
  progress.record_checked = [&view] { view.ProcessMessages(); };
  const engine::VerifyReport report = WithPasswordPrompt(
      session, [&] { return engine::VerifyTable(database, file, session.Passwords(), progress); });
  view.Clear();
  // The file names of the report, each in the table's folder as given.
  for (const std::string& line : report.problems) print(directory + line);
  std::string summary = chosen_path + ": " + std::string(engine::HealthText(report.health));
  if (report.health != engine::TableHealth::kHealthy &&
      report.health != engine::TableHealth::kUnreadable) {
    summary += ": " + engine::CountText(report.readable) + " records readable";
    if (report.header_count) {
      summary += " of " + engine::CountText(*report.header_count);
      if (report.lost > 0) summary += ", " + engine::CountText(report.lost) + " at risk";
    } else {
      summary += "; the header's record count is damaged";
    }
    if (report.damaged_values > 0) {
      summary += "; " + engine::CountText(report.damaged_values) + " values cannot be read";
    }
  }
  print(summary);
  return report.health == engine::TableHealth::kHealthy ? VerifyOutcome::kHealthy
                                                        : VerifyOutcome::kProblems;
}

std::string SalvageSummary(const engine::SalvageReport& report) {
  std::string text = engine::CountText(report.recovered);
  if (report.header_count) {
    text += " of " + engine::CountText(*report.header_count) + " records recovered, " +
            engine::CountText(report.lost) + " lost";
  } else {
    text += " records recovered; the header's count is damaged, the loss cannot be counted";
  }
  if (!report.values.empty()) {
    text += "; " + engine::CountText(report.values.size()) + " values written blank or left out";
  }
  return text;
}

bool PrintSalvageReport(const std::string& chosen_path, const engine::SalvageReport& report,
                        const LinePrinter& print) {
  for (const std::string& line : report.problems) print(chosen_path + ": damage: " + line);
  for (const std::string& line : report.values) print(chosen_path + ": value: " + line);
  for (const std::string& line : report.notes) print(chosen_path + ": note: " + line);
  print(chosen_path + ": salvage: " + SalvageSummary(report));
  return report.lost > 0 || !report.values.empty() || !report.header_count;
}

}  // namespace corvell::cli
