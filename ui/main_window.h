// Tf_VizOzi: the main window. A menu bar (File: Open, Exit), a progress gauge and a progress
// label on a fixed layout. Open runs the file dialog and exports the chosen table; the export run
// drives the gauge and the label through this window's ProgressView and lets the window handle
// its messages once per record.
//
// The components keep the names of the window's design; each Qt object carries the same name as
// its objectName.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "export/export_run.h"
#include "tableaccess/ttable.h"

class QAction;
class QFileDialog;
class QMenu;
class QMenuBar;

namespace corvell {

class TApplication;
class TGauge;
class TLabel;

class Tf_VizOzi : public QMainWindow, public ProgressView {
  Q_OBJECT

 public:
  // Design values. The place and size are those of the outer window, frame included.
  static constexpr QPoint kDesignedPlace{703, 167};
  static constexpr QSize kDesignedSize{348, 154};
  static constexpr QRect kGaugeRect{54, 18, 219, 25};
  static constexpr QRect kLabelRect{56, 48, 219, 16};
  static constexpr int kFontPixelHeight = 13;
  // The least time between two message passes that an export run takes. A pass costs about a
  // microsecond even when nothing waits (it polls the display connection), as much as
  // exporting a record; so the run's per-record pass is taken only once this interval has gone
  // by since the last one. A waiting event is handled at most this late, well below what a user
  // notices, and a slow record still gets its pass every time.
  static constexpr std::chrono::milliseconds kPassInterval{10};

  explicit Tf_VizOzi(TApplication& application, QWidget* parent = nullptr);
  ~Tf_VizOzi() override;

  // Components, in the order of the design.
  TTable Table1{"Table1"};
  QFileDialog* OpenDialog1 = nullptr;  // made on the first Open
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Exit1 = nullptr;
  TGauge* g_Progress = nullptr;
  TLabel* l_Progress = nullptr;

  // Handlers (the sender is not used).
  void Open1Click(QObject* sender);
  void Exit1Click(QObject* sender);
  void FormShow(QObject* sender);

  // The export run on the path confirmed last in the file dialog.
  void ExportTable();

  // The full path confirmed last in the file dialog; empty before the first confirmation.
  const std::string& FileName() const { return file_name_; }

  // Whether an export run is under way (Open is disabled meanwhile).
  bool ExportRunning() const { return export_running_; }

  // How the file dialog is run: by default it is shown modally (exec). A replacement receives
  // the configured dialog and returns true for a confirmed choice, which it leaves in the
  // dialog's selection; it lets the tests and the automatic export answer for the user.
  using DialogRunner = std::function<bool(QFileDialog& dialog)>;
  void SetDialogRunner(DialogRunner runner) { dialog_runner_ = std::move(runner); }

  // Zero: a message pass at every record.
  void SetPassInterval(std::chrono::milliseconds interval) { pass_interval_ = interval; }

  // ProgressView
  int Progress() const override;
  void SetProgress(int value) override;
  void SetGaugeVisible(bool visible) override;
  void SetLabelVisible(bool visible) override;
  void SetLabelCaption(const std::string& caption) override;
  void ProcessMessages() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateMenu();
  void CreateDialog();
  void PrepareDialog();
  void CloseDialogPopups();
  bool RunOpenDialog();
  void ConfirmChoice(const std::string& path);
  void FitOuterSize();

  TApplication& application_;
  DialogRunner dialog_runner_;
  std::string file_name_;
  bool export_running_ = false;
  bool outer_size_fitted_ = false;
  std::chrono::milliseconds pass_interval_ = kPassInterval;
  int64_t last_pass_ms_ = 0;  // on the coarse monotonic clock
};

}  // namespace corvell
