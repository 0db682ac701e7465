// The main window's logic: everything the window decides, with no toolkit in it. A view (Qt on
// Linux, the Windows API on Windows) owns the widgets, turns the user's input into the calls
// below and carries out what the logic asks of it through MainWindowView.
//
//   Open     runs the open dialog; a confirmed file is exported on the spot, the run handling
//            the window's messages through the view at most every pass interval. One run at a
//            time: Open is disabled while a run is under way, and an Open that still arrives
//            (from a message pass of the run) does nothing.
//   Exit     asks the view to close the window; every close request (Exit, the close box,
//            Alt+F4, the task bar) posts the quit request, also during a run, which then goes
//            on to its end first.
//   Show     hides the gauge and the label: the window comes up with its menu bar only.
//
// After every modal dialog or box the keyboard goes back to the main window: without a window
// manager nothing else would give it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "export/export_run.h"
#include "ui/logic/window_design.h"

namespace corvell {

class TTable;

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;

  virtual int GaugeProgress() const = 0;
  virtual void SetGaugeProgress(int value) = 0;
  virtual void SetGaugeVisible(bool visible) = 0;
  virtual void SetLabelVisible(bool visible) = 0;
  virtual void SetLabelCaption(const std::string& caption) = 0;
  virtual void SetOpenEnabled(bool enabled) = 0;
  // Runs the open dialog modally, its name box filled with `file_name` (empty: the current
  // directory and no name). The full path confirmed, or nothing after Cancel.
  virtual std::optional<std::string> RunOpenDialog(const std::string& file_name) = 0;
  // Closes the main window the way the system's close box does (it ends in CloseRequested).
  virtual void CloseWindow() = 0;
  // Posts the quit request to the message queue.
  virtual void PostQuitRequest() = 0;
  // Handles every waiting message and returns as soon as none is left.
  virtual void ProcessMessages() = 0;
  // Gives the keyboard focus back to the main window.
  virtual void FocusMainWindow() = 0;
};

class MainWindowLogic : public ProgressView {
 public:
  MainWindowLogic(MainWindowView& view, TTable& table);

  // The handlers of the design (Open1Click, Exit1Click, FormShow) and the close request.
  void Open();
  void Exit();
  void Show();
  void CloseRequested();

  // The export run on the path confirmed last.
  void ExportTable();

  // After a modal dialog or box of the program has closed.
  void ModalEnded();

  // The full path confirmed last in the dialog; empty before the first confirmation.
  const std::string& FileName() const { return file_name_; }
  bool ExportRunning() const { return export_running_; }

  // Zero: a message pass at every record.
  void SetPassInterval(std::chrono::milliseconds interval) { pass_interval_ = interval; }

  // ProgressView
  int Progress() const override;
  void SetProgress(int value) override;
  void SetGaugeVisible(bool visible) override;
  void SetLabelVisible(bool visible) override;
  void SetLabelCaption(const std::string& caption) override;
  void ProcessMessages() override;

 private:
  void ConfirmChoice(const std::string& path);

  MainWindowView& view_;
  TTable& table_;
  std::string file_name_;
  bool export_running_ = false;
  std::chrono::milliseconds pass_interval_ = design::kPassInterval;
  int64_t last_pass_ms_ = 0;
};

// The path of the table that a run of `chosen_path` opens: the path as given when a file has
// exactly that name, otherwise the folder's one file whose name matches it ignoring letter case
// (the engine opens that one: "invent.db" finds INVENT.DB, whose export file is INVENT.TXT).
// The path as given when there is no such file, or several: the run then reports it.
std::string TablePathAsFound(const std::string& chosen_path);

// What Return in the open dialog's name box confirms at once, whatever state the dialog's own
// buttons are in: a name that, taken as typed (a full path, or relative to the dialog's `folder`)
// and given the default extension when it has none, is an existing file. Its full path, or
// nothing (the dialog then goes its own way: into a folder, or on to a file that need not exist).
std::optional<std::string> ExistingFileTyped(const std::string& typed, const std::string& folder);

// Changes the process's current directory to `path`'s folder, where the export file is created
// by a bare name. A folder that does not exist leaves it where it is; the run then fails when
// it opens the table.
void EnterFolderOf(const std::string& path);

}  // namespace corvell
