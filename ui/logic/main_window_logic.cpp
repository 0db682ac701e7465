#include "ui/logic/main_window_logic.h"

#include <exception>
#include <system_error>

#include "base/paths.h"
#include "engine/table_family.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "tableaccess/ttable.h"

namespace corvell {

namespace {

// The pass interval is paced on a coarse monotonic clock: it costs a few nanoseconds per
// record, and its resolution (a few milliseconds) is enough.
using platform::CoarseMilliseconds;

// Marks Open unavailable while a run is under way, however the run ends.
class RunningScope {
 public:
  RunningScope(bool& running, MainWindowView& view) : running_(running), view_(view) {
    running_ = true;
    view_.SetOpenEnabled(false);
  }
  ~RunningScope() {
    running_ = false;
    view_.SetOpenEnabled(true);
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  bool& running_;
  MainWindowView& view_;
};

}  // namespace

std::string TablePathAsFound(const std::string& chosen_path) {
  const std::string folder(DirectoryPart(chosen_path));
  const std::string_view name = FileNamePart(chosen_path);
  if (name.empty()) return chosen_path;
  try {
    return folder + engine::FindTableFamily(folder, name).table_file;
  } catch (const std::exception&) {
    return chosen_path;  // no such table: the run says so, naming the path as chosen
  }
}

std::optional<std::string> ExistingFileTyped(const std::string& typed, const std::string& folder) {
  if (typed.empty()) return std::nullopt;
  std::string path = typed;
  if (!typed.starts_with(kPathDelimiter) && !folder.empty()) {
    path = folder;
    if (path.back() != kPathDelimiter) path += kPathDelimiter;
    path += typed;
  }
  const std::string_view name = FileNamePart(path);
  if (name.empty()) return std::nullopt;
  if (name.find('.') == std::string_view::npos) {
    path += '.';
    path += design::kDefaultExtension;
  }
  if (platform::KindOf(path) != platform::PathKind::kRegularFile) return std::nullopt;
  return path;
}

void EnterFolderOf(const std::string& path) {
  const std::string folder(DirectoryPart(path));
  if (folder.empty()) return;
  platform::ChangeFolder(folder);
}

MainWindowLogic::MainWindowLogic(MainWindowView& view, TTable& table)
    : view_(view), table_(table) {}

void MainWindowLogic::Open() {
  // One run at a time: a second run started from a message pass of the first would close and
  // reconfigure the table that the first one walks.
  if (export_running_) return;
  std::optional<std::string> chosen = view_.RunOpenDialog(file_name_);
  ModalEnded();
  if (!chosen || chosen->empty()) return;
  ConfirmChoice(*chosen);
  ExportTable();
}

void MainWindowLogic::Exit() { view_.CloseWindow(); }

void MainWindowLogic::Show() {
  view_.SetGaugeVisible(false);
  view_.SetLabelVisible(false);
}

void MainWindowLogic::CloseRequested() {
  // Closing the main window ends the program through the quit request; the window itself stays
  // until the message loop has ended (a run under way finishes first).
  view_.PostQuitRequest();
}

void MainWindowLogic::ModalEnded() { view_.FocusMainWindow(); }

void MainWindowLogic::ConfirmChoice(const std::string& path) {
  file_name_ = path;
  // The export file is created by a bare name, so the current directory goes to the chosen
  // file's folder.
  EnterFolderOf(file_name_);
}

void MainWindowLogic::ExportTable() {
  RunningScope running(export_running_, view_);
  // The export file is named after the table file the run opens, as it is spelt in its folder.
  corvell::ExportTable(table_, TablePathAsFound(file_name_), *this);
}

int MainWindowLogic::Progress() const { return view_.GaugeProgress(); }

void MainWindowLogic::SetProgress(int value) { view_.SetGaugeProgress(value); }

void MainWindowLogic::SetGaugeVisible(bool visible) { view_.SetGaugeVisible(visible); }

void MainWindowLogic::SetLabelVisible(bool visible) { view_.SetLabelVisible(visible); }

void MainWindowLogic::SetLabelCaption(const std::string& caption) {
  view_.SetLabelCaption(caption);
}

void MainWindowLogic::ProcessMessages() {
  if (pass_interval_.count() > 0) {
    const int64_t now_ms = CoarseMilliseconds();
    if (last_pass_ms_ != 0 && now_ms - last_pass_ms_ < pass_interval_.count()) return;
    last_pass_ms_ = now_ms;
  }
  view_.ProcessMessages();
}

}  // namespace corvell
