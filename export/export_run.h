// The export run: one table to one export file, with progress on a view.
#pragma once

#include <string>
#include <string_view>

namespace corvell {

class TTable;

// What the run uses of the window: the gauge's Progress (stored clamped to 0..100 by the view,
// reading returns the stored value), Visible of gauge and label, the label's Caption, and the
// message pass. The desktop window, the command line and the tests each implement it.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual int Progress() const = 0;
  virtual void SetProgress(int value) = 0;
  virtual void SetGaugeVisible(bool visible) = 0;
  virtual void SetLabelVisible(bool visible) = 0;
  virtual void SetLabelCaption(const std::string& caption) = 0;
  // Handles every waiting window message and returns as soon as none is left.
  virtual void ProcessMessages() = 0;
};

// The export file's name for a chosen path: its file-name part less the last three characters,
// then ".TXT". INVENT.DB -> INVENT.TXT, stock.dbf -> stock..TXT, "ab" -> ".TXT".
std::string ExportFileName(std::string_view chosen_path);

struct ExportOptions {
  std::string output_dir;       // where the export file goes; empty: the current directory
};

// Runs one export of the table at `chosen_path` through `table` (configured, opened, walked in
// CLLI;ITEM order and closed by the run). Throws the failure that stops it.
void ExportTable(TTable& table, const std::string& chosen_path, ProgressView& view,
                 const ExportOptions& options = {});

}  // namespace corvell
