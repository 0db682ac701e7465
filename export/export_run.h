// The export run: one table to one export file, with progress on a view.
//
// A run configures the table (directory, file name, default type, exclusive, index fields
// "CLLI;ITEM"), opens it, writes one record line per record in index order and closes it again:
//
//   CLLI,ITEM,Weight,<16 x Total Inv>,<16 x VS Inv>,<16 x VIS Inv>CR LF
//
// The 48 numbers are the general number text of the array fields' little-endian doubles. A
// value that holds a comma, CR or LF, or begins with a double quote, is written in double quotes
// with its inner quotes doubled; every other value goes out unchanged.
//
// The export file is written into a temporary file beside it (or, where that folder refuses new
// files, in the user's temporary folder) and put in place only when everything has been written,
// flushed to the disk and closed: a failed or interrupted run leaves an earlier export file as
// it was (export_file.h).
#pragma once

#include <cstdint>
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
  // Handles every waiting window message and returns as soon as none is left. Called once per
  // record, before the record is read.
  virtual void ProcessMessages() = 0;
  // The record total of the run (-1 when the table cannot count), told once after the table
  // has been opened and before the gauge is shown. The window ignores it; the command line uses
  // it for its rate and time estimate.
  virtual void RecordTotalKnown(int32_t /*record_total*/) {}
};

// The export file's name for a chosen path: its file-name part less the last three characters,
// then ".TXT". INVENT.DB -> INVENT.TXT, stock.dbf -> stock..TXT, "ab" -> ".TXT".
std::string ExportFileName(std::string_view chosen_path);

// The full name of an export file named `file_name` in `output_dir` ("" is the current
// directory): "out" + "INVENT.TXT" -> "out/INVENT.TXT".
std::string OutputPath(const std::string& output_dir, const std::string& file_name);

struct ExportOptions {
  std::string output_dir;  // where the export file goes; empty: the current directory
};

// Runs one export of the table at `chosen_path` through `table` (configured, opened, walked in
// CLLI;ITEM order and closed by the run). Throws the failure that stops it; a failure leaves the
// table as it stood (the next run closes it first) and the view as it was at that moment.
void ExportTable(TTable& table, const std::string& chosen_path, ProgressView& view,
                 const ExportOptions& options = {});

// Progress arithmetic of a run.
//   step:  the record total divided by 100 (truncated toward zero), 1 where that is 0
//   value: the record counter divided by the step (truncated), cut to its low 16 bits
int32_t ProgressStep(int32_t record_total);
uint16_t ProgressValue(int32_t record_counter, int32_t progress_step);

// Once per record, before the counter is raised: when the progress value of `record_counter`
// differs from the gauge, sets the gauge to it and the label to "<counter>/<total>".
void UpdateProgress(ProgressView& view, int32_t record_counter, int32_t record_total,
                    int32_t progress_step);

// The progress of one walk over a table's records: told the record total and shown (gauge,
// then label) once the walk has moved to its first record, advanced once per record before the
// record is read, hidden (gauge, then label) at the end.
class RecordProgress {
 public:
  RecordProgress(ProgressView& view, int32_t record_total)
      : view_(view), record_total_(record_total), progress_step_(ProgressStep(record_total)) {
    view_.RecordTotalKnown(record_total_);
    view_.SetGaugeVisible(true);
    view_.SetLabelVisible(true);
  }
  RecordProgress(const RecordProgress&) = delete;
  RecordProgress& operator=(const RecordProgress&) = delete;

  // The message pass, then the gauge and label of the records finished so far; returns the
  // number of the record about to be read, counted from 1.
  int32_t NextRecord() {
    view_.ProcessMessages();
    UpdateProgress(view_, record_counter_, record_total_, progress_step_);
    return ++record_counter_;
  }
  void Hide() {
    view_.SetGaugeVisible(false);
    view_.SetLabelVisible(false);
  }

 private:
  ProgressView& view_;
  const int32_t record_total_;
  const int32_t progress_step_;
  int32_t record_counter_ = 0;
};

}  // namespace corvell
