#include "groupmgr/sdidecframe.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <cstdlib>

#include "groupmgr/aboutdlg.h"
#include "groupmgr/groupstrings.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "uikit/uiservices.h"

namespace bvk::groupmgr {

namespace {

// How long a maximised start waits for the window manager's decorations.
constexpr int kDecorationWaitMs = 2000;
constexpr int kCut = 24322, kCopy = 24323, kPaste = 24324, kFindNext = 24353;
constexpr int kExit = 24310, kHelpContents = 2001, kHelpAbout = 2009;

QIcon Glyph(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

}  // namespace

std::string ToolsIniPath() {
  std::string dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) dir = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) dir = JoinPath(home, ".config");
  else dir = ".config";
  return JoinPath(JoinPath(dir, "brantovik"), "bvktools.ini");
}

TSDIDecFrame::TSDIDecFrame(int showRequest) {
  AddGroupStrings();
  setWindowTitle("BRANTOVIK Newsgroup-Manager -- <local>");
  setWindowIcon(Glyph(QStyle::SP_ComputerIcon));
  showCommand_ = (showRequest != 0 && showRequest != 7) ? 1 : showRequest;
  client_ = new TGroupClient(this);
  setCentralWidget(client_);
  BuildMenu();
  BuildToolBar();
  statusBar()->setSizeGripEnabled(true);
  for (auto& [id, action] : actions_) client_->SetCommand(id, action);
  client_->RefreshTree();  // the caption now that the frame holds the client
  client_->onDeferredClose = [this] { close(); };
  resize(760, 520);
  ReadPlacement();
}

QAction* TSDIDecFrame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void TSDIDecFrame::BuildMenu() {
  auto add = [this](QMenu* menu, int id, const QString& text, const QString& hint, QKeySequence key = {}) {
    auto* action = menu->addAction(text);
    action->setData(id);
    action->setStatusTip(hint);
    if (!key.isEmpty()) action->setShortcut(key);
    actions_[id] = action;
    return action;
  };
  auto toClient = [this](int id) { return [this, id] { client_->EvCommand(id); }; };

  QMenu* groups = menuBar()->addMenu("&Newsgroups");
  connect(add(groups, cmd::kOpen, "&Open", "Opens the selected item"), &QAction::triggered, this, toClient(cmd::kOpen));
  groups->addSeparator();
  connect(add(groups, cmd::kNewGroup, "&New Newsgroup", "Adds a new newsgroup"), &QAction::triggered, this,
          toClient(cmd::kNewGroup));
  connect(add(groups, cmd::kDelete, "&Delete", "Deletes the selected record", QKeySequence(Qt::Key_Delete)),
          &QAction::triggered, this, toClient(cmd::kDelete));
  connect(add(groups, cmd::kProperties, "&Properties", "Opens the selected record to edit"), &QAction::triggered,
          this, toClient(cmd::kProperties));
  groups->addSeparator();
  connect(add(groups, cmd::kConnect, "Connect &to...", "Connects to a remote host"), &QAction::triggered, this,
          toClient(cmd::kConnect));
  connect(add(groups, cmd::kDisconnect, "D&isconnect", "Disconnects a remote host connection"), &QAction::triggered,
          this, toClient(cmd::kDisconnect));
  groups->addSeparator();
  connect(add(groups, kExit, "E&xit", "Exit newsgroup manager", QKeySequence(Qt::ALT | Qt::Key_F4)),
          &QAction::triggered, this, &QWidget::close);

  QMenu* edit = menuBar()->addMenu("&Edit");
  // The clipboard commands and Find Next have no handler: they stay unavailable.
  add(edit, kCut, "Cu&t", "Cuts the selection and puts it on the Clipboard", QKeySequence(Qt::SHIFT | Qt::Key_Delete))
      ->setEnabled(false);
  add(edit, kCopy, "&Copy", "Copies the selection and puts it on the Clipboard", QKeySequence(Qt::CTRL | Qt::Key_Insert))
      ->setEnabled(false);
  add(edit, kPaste, "&Paste", "Inserts the Clipboard contents at the insertion point",
      QKeySequence(Qt::SHIFT | Qt::Key_Insert))
      ->setEnabled(false);
  edit->addSeparator();
  connect(add(edit, cmd::kUpdate, "&Update", "", QKeySequence(Qt::Key_F5)), &QAction::triggered, this,
          toClient(cmd::kUpdate));
  auto* findNext = new QAction(this);
  findNext->setShortcut(QKeySequence(Qt::Key_F3));
  findNext->setEnabled(false);
  findNext->setStatusTip("Finds the next match");
  addAction(findNext);
  actions_[kFindNext] = findNext;

  QMenu* options = menuBar()->addMenu("&Options");
  connect(add(options, cmd::kControlPanel, "BRANTOVIK &Control Panel", "Opens the BRANTOVIK control panel"),
          &QAction::triggered, this, toClient(cmd::kControlPanel));

  QMenu* help = menuBar()->addMenu("&Help");
  connect(add(help, kHelpContents, "&Contents", "Help table of contents", QKeySequence(Qt::Key_F1)),
          &QAction::triggered, this, [this] { CmHelpContents(); });
  help->addSeparator();
  connect(add(help, kHelpAbout, "&About...", "About the Test application"), &QAction::triggered, this,
          [this] { CmHelpAbout(); });
}

void TSDIDecFrame::BuildToolBar() {
  toolBar_ = new TControlbar97(this);
  toolBar_->setObjectName("toolbar");
  QFont font = toolBar_->font();
  font.setPointSize(10);
  font.setBold(false);
  font.setItalic(false);
  toolBar_->setFont(font);
  addToolBar(Qt::TopToolBarArea, toolBar_);
  struct Button {
    int id;
    QStyle::StandardPixmap glyph;
    int size;
  };
  const Button buttons[] = {{cmd::kConnect, QStyle::SP_DriveNetIcon, 18},
                            {cmd::kDisconnect, QStyle::SP_DialogCloseButton, 18},
                            {0, {}, 0},
                            {cmd::kOpen, QStyle::SP_DirOpenIcon, 20},
                            {0, {}, 0},
                            {cmd::kNewGroup, QStyle::SP_FileDialogNewFolder, 20},
                            {cmd::kProperties, QStyle::SP_FileDialogDetailedView, 20},
                            {cmd::kDelete, QStyle::SP_TrashIcon, 20},
                            {0, {}, 0}};
  for (const Button& b : buttons) {
    if (b.id == 0) {
      toolBar_->AddSeparator(10, 20);
      continue;
    }
    QAction* action = actions_[b.id];
    action->setIcon(Glyph(b.glyph));
    toolBar_->AddButton(action, QSize(b.size, b.size));
  }
}

void TSDIDecFrame::CmHelpContents() { ui::Services().Help(5000); }

void TSDIDecFrame::CmHelpAbout() {
  TAboutDlg about(this);
  ui::Services().RunDialog(about);
}

void TSDIDecFrame::ReadPlacement() {
  const Profile ini(ToolsIniPath());
  const QStringList numbers =
      QString::fromStdString(ini.GetString("BVKGROUP", "Window", "")).split(' ', Qt::SkipEmptyParts);
  QRect placed = geometry();
  int values[5] = {placed.left(), placed.top(), placed.width(), placed.height(), showCommand_};
  int count = 0;
  for (; count < 5 && count < numbers.size(); ++count) {
    bool ok = false;
    const int n = numbers[count].toInt(&ok);
    if (!ok) break;
    values[count] = n;
  }
  if (count == 0) return;
  placed_ = true;
  // The numbers are the frame's, decorations included; the frame is positioned as a whole and
  // its size is corrected for the decorations once they are known (ShowAsPlaced).
  move(values[0], values[1]);
  if (count >= 3) {
    placedFrameSize_ = QSize(std::max(200, values[2]), count >= 4 ? std::max(150, values[3]) : frameGeometry().height());
    placedFrame_ = QRect(QPoint(values[0], values[1]), placedFrameSize_);
    resize(placedFrameSize_);
  }
  if (count >= 5) showCommand_ = values[4];
}

void TSDIDecFrame::ShowAsPlaced() {
  if (showCommand_ == 3 && placedFrameSize_.isValid()) {
    // Shown normally at the stored rectangle first, then maximised: the window manager then
    // restores it to that rectangle, and its normal decorations are known.
    maximiseAfterFit_ = true;
    show();
    // Without decorations to wait for (no window manager) it is maximised all the same.
    QTimer::singleShot(kDecorationWaitMs, this, [this] { MaximiseIfPending(); });
  } else if (showCommand_ == 3) showMaximized();
  else if (showCommand_ == 7 || showCommand_ == 2 || showCommand_ == 6) showMinimized();
  else show();
  fitPending_ = placedFrameSize_.isValid();
  FitPlacedFrame();
}

void TSDIDecFrame::FitPlacedFrame() {
  if (!isVisible() || isMaximized() || isMinimized() || isFullScreen()) return;
  const QRect frame = frameGeometry(), inner = geometry();
  if (frame.size() == inner.size()) return;  // the decorations are not known yet
  // The decorations of the normal state; a maximised frame has others (no borders under
  // openbox), which would move and size the normal rectangle wrongly at the next start.
  if (normalMargins_.isNull()) {
    normalMargins_ = QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                              frame.bottom() - inner.bottom());
  }
  if (!fitPending_) return;
  fitPending_ = false;
  resize(placedFrameSize_ - (frame.size() - inner.size()));
  // After the resize, in the order the window manager gets the requests: it restores to the
  // fitted rectangle.
  if (maximiseAfterFit_) QTimer::singleShot(0, this, [this] { MaximiseIfPending(); });
}

void TSDIDecFrame::MaximiseIfPending() {
  if (!maximiseAfterFit_) return;
  maximiseAfterFit_ = false;
  showMaximized();
}

void TSDIDecFrame::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  FitPlacedFrame();
}

void TSDIDecFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitPlacedFrame();
}

void TSDIDecFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) FitPlacedFrame();
}

std::string PlacementText(const QRect& frame, const QRect& inner, const QRect& normal, bool maximised) {
  // The frame's rectangle with its decorations, as the placement is read back; when maximised,
  // the normal rectangle grown by the same decorations.
  QRect g = frame;
  if (maximised) {
    g = normal.adjusted(frame.left() - inner.left(), frame.top() - inner.top(), frame.right() - inner.right(),
                        frame.bottom() - inner.bottom());
  }
  return QStringLiteral("%1 %2 %3 %4 %5")
      .arg(g.left())
      .arg(g.top())
      .arg(g.width())
      .arg(g.height())
      .arg(maximised ? 3 : 5)
      .toStdString();
}

void TSDIDecFrame::WritePlacement() {
  std::string text = PlacementText(frameGeometry(), geometry(), normalGeometry(), isMaximized());
  if (isMaximized() && !normalMargins_.isNull()) {
    // The normal rectangle with the decorations it has when normal, and the maximised state.
    const QRect normal = normalGeometry();
    text = PlacementText(normal.marginsAdded(normalMargins_), normal, normal, false);
    text.back() = '3';
  }
  if (isMinimized() && !isMaximized()) {
    // The normal rectangle with the decorations it had, shown normally next time.
    text = PlacementText(frameGeometry(), geometry(), normalGeometry(), true);
    text.back() = '5';
  }
  if (maximiseAfterFit_) {
    // Closed before it could be maximised: the stored placement stands.
    text = PlacementText(placedFrame_, placedFrame_, placedFrame_, false);
    text.back() = '3';
  } else if (fitPending_ && (isMaximized() || isMinimized())) {
    // Never shown normally with its decorations: its normal rectangle is still the stored one.
    text = PlacementText(placedFrame_, placedFrame_, placedFrame_, false);
    if (isMaximized()) text.back() = '3';
  }
  const std::string path = ToolsIniPath();
  MakeDirectories(DirName(path));
  // Our own INI layer: it rewrites only this key and keeps the notifier's values as they stand.
  Profile(path, 0600).Write("BVKGROUP", "Window", text);
}

void TSDIDecFrame::closeEvent(QCloseEvent* event) {
  if (!client_->CanClose()) {
    event->ignore();
    return;
  }
  WritePlacement();
  event->accept();
}

}  // namespace bvk::groupmgr
