#include "ui/qt/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include "ui/qt/app_icon.h"
#include "ui/qt/application.h"
#include "ui/qt/gauge.h"
#include "ui/qt/label.h"
#include "ui/qt/window_focus.h"

namespace corvell {

namespace {

// The window font: the platform's general sans font, 13 pixels high, no style.
QFont WindowFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(Tf_VizOzi::kFontPixelHeight);
  font.setBold(false);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

// Places the file dialog each time it is shown: centred horizontally on its screen's free area,
// its top at one third of the height left free beside it. The move happens before the window is
// mapped, so the dialog never shows elsewhere first; a window manager may still choose.
class DialogPlacement : public QObject {
 public:
  explicit DialogPlacement(QWidget& dialog) : QObject(&dialog), dialog_(dialog) {
    dialog.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::Show && !event->spontaneous()) Place();
    return false;
  }

 private:
  void Place() {
    const QScreen* screen = dialog_.screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect free = screen->availableGeometry();
    const QSize outer = dialog_.frameGeometry().size();
    dialog_.move(free.x() + (free.width() - outer.width()) / 2,
                 free.y() + (free.height() - outer.height()) / 3);
  }

  QWidget& dialog_;
};

// Return in the file dialog's name box confirms a typed name of an existing file at once, by the
// dialog's own confirmation and whatever state its Open button is in: Qt's dialog works out that
// state from its list's selection as well as from the name box, and after a mouse step in the
// list it can stay greyed although the name box names an existing table. The list's selection
// is dropped first, so the typed name is the one confirmed.
class ReturnConfirmsExistingFile : public QObject {
 public:
  ReturnConfirmsExistingFile(QFileDialog& dialog, QLineEdit& name_box)
      : QObject(&dialog), dialog_(dialog), name_box_(name_box) {
    name_box.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &name_box_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    const std::optional<std::string> path =
        ExistingFileTyped(name_box_.text().toLocal8Bit().toStdString(),
                          dialog_.directory().absolutePath().toLocal8Bit().toStdString());
    if (!path) return false;
    // With the name box holding the keyboard this leaves its text as typed and clears the
    // list's selection.
    dialog_.selectFile(QString::fromLocal8Bit(*path));
    static_cast<QDialog&>(dialog_).accept();  // QFileDialog::accept, which checks the name
    return true;
  }

 private:
  QFileDialog& dialog_;
  QLineEdit& name_box_;
};

}  // namespace

// What the window's logic asks of the Qt window.
class Tf_VizOzi::View : public MainWindowView {
 public:
  explicit View(Tf_VizOzi& window) : window_(window) {}

  int GaugeProgress() const override { return window_.g_Progress->Progress(); }
  void SetGaugeProgress(int value) override { window_.g_Progress->SetProgress(value); }
  void SetGaugeVisible(bool visible) override { window_.g_Progress->setVisible(visible); }
  void SetLabelVisible(bool visible) override { window_.l_Progress->setVisible(visible); }
  void SetLabelCaption(const std::string& caption) override {
    window_.l_Progress->SetCaption(QString::fromLocal8Bit(caption));
  }
  void SetOpenEnabled(bool enabled) override { window_.Open1->setEnabled(enabled); }
  std::optional<std::string> RunOpenDialog(const std::string& file_name) override {
    return window_.RunOpenDialog(file_name);
  }
  void CloseWindow() override { window_.close(); }
  void PostQuitRequest() override { window_.application_.Terminate(); }
  void ProcessMessages() override { window_.application_.ProcessMessages(); }
  void FocusMainWindow() override {
    // Without a window manager the keyboard stays nowhere when a modal window goes; the window
    // takes it back itself (with one, this asks the window manager to activate it).
    GiveKeyboardTo(&window_);
  }

 private:
  Tf_VizOzi& window_;
};

Tf_VizOzi::Tf_VizOzi(TApplication& application, QWidget* parent)
    : QMainWindow(parent),
      application_(application),
      view_(std::make_unique<View>(*this)),
      logic_(*view_, Table1) {
  setObjectName("f_VizOzi");
  setWindowTitle(design::kWindowCaption);
  setWindowIcon(ApplicationIcon());
  setFont(WindowFont());

  CreateMenu();

  auto* client = new QWidget(this);
  client->setObjectName("client");
  setCentralWidget(client);

  // Gauge and label start hidden, so that they never show at start, not even for a moment.
  g_Progress = new TGauge(client);
  g_Progress->setObjectName("g_Progress");
  g_Progress->setGeometry(kGaugeRect);
  g_Progress->SetProgress(design::kGaugeDesignProgress);
  g_Progress->setVisible(false);

  l_Progress = new TLabel(design::kLabelFirstCaption, client);
  l_Progress->setObjectName("l_Progress");
  l_Progress->setGeometry(kLabelRect);
  l_Progress->setVisible(false);

  // Outer place and size: before the window manager has given the window its frame, the frame
  // is unknown and the inner size stands for the outer one; FitOuterSize corrects it once the
  // frame is known. Offscreen and without a window manager there is no frame.
  move(kDesignedPlace);
  resize(kDesignedSize);
}

Tf_VizOzi::~Tf_VizOzi() = default;

namespace {

// The style of the File menu: a greyed item may be highlighted, as in the menus of Windows. Alt+F
// during a run then highlights the greyed Open, and Return chooses nothing (not Exit).
class MenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

}  // namespace

void Tf_VizOzi::CreateMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  // The menu bar keeps the platform's menu font, not the window font.
  MainMenu1->setFont(QApplication::font(MainMenu1));
  setMenuBar(MainMenu1);

  File1 = MainMenu1->addMenu(design::kFileMenuCaption);
  File1->setObjectName("File1");
  File1->menuAction()->setObjectName("File1");
  auto* menu_style = new MenuStyle;  // on the application's style, which it does not own
  menu_style->setParent(File1);
  File1->setStyle(menu_style);
  Open1 = File1->addAction(design::kOpenCaption);
  Open1->setObjectName("Open1");
  N1 = File1->addSeparator();
  N1->setObjectName("N1");
  Exit1 = File1->addAction(design::kExitCaption);
  Exit1->setObjectName("Exit1");
  for (QAction* action : {File1->menuAction(), Open1, Exit1}) {
    action->setMenuRole(QAction::NoRole);
    action->setShortcuts({});
  }

  connect(Open1, &QAction::triggered, this,
          [this] { application_.Trap([this] { Open1Click(Open1); }); });
  connect(Exit1, &QAction::triggered, this,
          [this] { application_.Trap([this] { Exit1Click(Exit1); }); });
}

void Tf_VizOzi::CreateDialog() {
  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");
  // Qt's own dialog everywhere, so that every option below behaves the same on every desktop.
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile: the chosen file (and its folder) need not exist.
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  // The type list shows the entry's name alone; the pattern still filters (ignoring case).
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails, true);
  OpenDialog1->setNameFilter(QString("%1 (%2)").arg(design::kFilterName, design::kFilterPattern));
  OpenDialog1->setDefaultSuffix(design::kDefaultExtension);
  OpenDialog1->setWindowModality(Qt::ApplicationModal);
  new DialogPlacement(*OpenDialog1);
  if (auto* name_box = OpenDialog1->findChild<QLineEdit*>("fileNameEdit")) {
    new ReturnConfirmsExistingFile(*OpenDialog1, *name_box);
  }
  // The name box's suggestion list is a popup window of its own, not a child of the dialog. A
  // Return typed while it shows goes to the name box, which confirms the dialog; the list stays
  // open behind the closed dialog and keeps the pointer and keyboard grab of an open popup. It
  // closes with the dialog.
  connect(OpenDialog1, &QDialog::finished, this, &Tf_VizOzi::CloseDialogPopups);
}

void Tf_VizOzi::CloseDialogPopups() {
  for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
    if (completer->completionMode() == QCompleter::InlineCompletion) continue;
    if (QAbstractItemView* list = completer->popup(); list != nullptr && list->isVisible()) {
      list->hide();
    }
  }
}

void Tf_VizOzi::PrepareDialog(const std::string& file_name) {
  // Each Open starts from the same place whatever an earlier, cancelled one left behind (what was
  // typed, the folder browsed to): the path confirmed last, or the current directory and an
  // empty name before the first confirmation.
  if (file_name.empty()) {
    OpenDialog1->setDirectory(QDir::currentPath());
    // Selecting an empty name changes nothing; the name box of Qt's dialog is emptied itself.
    if (auto* name_box = OpenDialog1->findChild<QLineEdit*>("fileNameEdit")) name_box->clear();
  } else {
    OpenDialog1->selectFile(QString::fromLocal8Bit(file_name));
  }
}

std::optional<std::string> Tf_VizOzi::RunOpenDialog(const std::string& file_name) {
  // Made on first use: building Qt's file dialog is the costliest part of the window.
  if (OpenDialog1 == nullptr) CreateDialog();
  // The name box starts with the path confirmed last (empty the first time).
  PrepareDialog(file_name);
  const bool confirmed =
      dialog_runner_ ? dialog_runner_(*OpenDialog1) : OpenDialog1->exec() == QDialog::Accepted;
  if (!confirmed) return std::nullopt;
  const QStringList chosen = OpenDialog1->selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return chosen.front().toLocal8Bit().toStdString();
}

void Tf_VizOzi::Open1Click(QObject* /*sender*/) { logic_.Open(); }

void Tf_VizOzi::Exit1Click(QObject* /*sender*/) { logic_.Exit(); }

void Tf_VizOzi::FormShow(QObject* /*sender*/) { logic_.Show(); }

void Tf_VizOzi::ExportTable() { logic_.ExportTable(); }

int Tf_VizOzi::Progress() const { return logic_.Progress(); }

void Tf_VizOzi::SetProgress(int value) { logic_.SetProgress(value); }

void Tf_VizOzi::SetGaugeVisible(bool visible) { logic_.SetGaugeVisible(visible); }

void Tf_VizOzi::SetLabelVisible(bool visible) { logic_.SetLabelVisible(visible); }

void Tf_VizOzi::SetLabelCaption(const std::string& caption) { logic_.SetLabelCaption(caption); }

void Tf_VizOzi::ProcessMessages() { logic_.ProcessMessages(); }

void Tf_VizOzi::showEvent(QShowEvent* event) {
  // Runs before the window is mapped: the window comes up without gauge and label.
  if (!event->spontaneous()) FormShow(this);
  QMainWindow::showEvent(event);
}

void Tf_VizOzi::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program through the quit request; the window itself stays
  // on the screen until the message loop has ended (an export run under way finishes first).
  event->ignore();
  logic_.CloseRequested();
}

bool Tf_VizOzi::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WinIdChange:
      FitOuterSize();
      break;
    default:
      break;
  }
  return handled;
}

void Tf_VizOzi::FitOuterSize() {
  if (outer_size_fitted_ || !isVisible()) return;
  const QWindow* native = windowHandle();
  if (native == nullptr) return;
  const QMargins frame = native->frameMargins();
  if (frame.isNull()) return;  // no frame (yet)
  outer_size_fitted_ = true;
  resize(kDesignedSize.width() - frame.left() - frame.right(),
         kDesignedSize.height() - frame.top() - frame.bottom());
  move(kDesignedPlace);
}

}  // namespace corvell
