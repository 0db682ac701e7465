// Tf_VizOzi: the main window. A menu bar (File: Open, Exit), a progress gauge and a progress
// label on a fixed layout. Open runs the file dialog and exports the chosen table; the export run
// drives the gauge and the label through this window's ProgressView and lets the window handle
// its messages once per record.
//
// The window's decisions are MainWindowLogic's; this class is its Qt view. The components keep
// the names of the window's design; each Qt object carries the same name as its objectName.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "export/export_run.h"
#include "tableaccess/ttable.h"
#include "ui/logic/main_window_logic.h"
#include "ui/logic/window_design.h"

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
  static constexpr QPoint kDesignedPlace{design::kWindowLeft, design::kWindowTop};
  static constexpr QSize kDesignedSize{design::kWindowWidth, design::kWindowHeight};
  static constexpr QRect kGaugeRect{design::kGaugeRect.left, design::kGaugeRect.top,
                                    design::kGaugeRect.width, design::kGaugeRect.height};
  static constexpr QRect kLabelRect{design::kLabelRect.left, design::kLabelRect.top,
                                    design::kLabelRect.width, design::kLabelRect.height};
  static constexpr int kFontPixelHeight = design::kFontPixelHeight;
  static constexpr std::chrono::milliseconds kPassInterval = design::kPassInterval;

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
  const std::string& FileName() const { return logic_.FileName(); }

  // Whether an export run is under way (Open is disabled meanwhile).
  bool ExportRunning() const { return logic_.ExportRunning(); }

  // How the file dialog is run: by default it is shown modally (exec). A replacement receives
  // the configured dialog and returns true for a confirmed choice, which it leaves in the
  // dialog's selection; it lets the tests and the automatic export answer for the user.
  using DialogRunner = std::function<bool(QFileDialog& dialog)>;
  void SetDialogRunner(DialogRunner runner) { dialog_runner_ = std::move(runner); }

  // Zero: a message pass at every record.
  void SetPassInterval(std::chrono::milliseconds interval) { logic_.SetPassInterval(interval); }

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
  class View;

  void CreateMenu();
  void CreateDialog();
  void PrepareDialog(const std::string& file_name);
  void CloseDialogPopups();
  std::optional<std::string> RunOpenDialog(const std::string& file_name);
  void FitOuterSize();

  TApplication& application_;
  DialogRunner dialog_runner_;
  bool outer_size_fitted_ = false;
  std::unique_ptr<View> view_;
  MainWindowLogic logic_;
};

}  // namespace corvell
