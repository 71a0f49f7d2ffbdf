/*
 * Builds the directory chooser from a path edit (100), a tree (200) and a drive box (300).
 * SetupWindow fills the drives, locally the single "/" or remotely from GETSTREAM DRIVES, then
 * ShowDrive rebuilds the tree and opens it down to the starting path. FillDirectoryNode reads each
 * node at most once, marking it with kReadRole. Directories that may hold others get a "~"
 * placeholder child so they show an expander, and expanding them reads them. A failed remote read
 * sets lost_, which disables OK and makes CmOk do nothing; only CmOk writes the caller's path.
 */
#include "admindlg/choosedir.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "admindlg/connectform.h"
#include "admindlg/remotelists.h"
#include "common/adminrecords.h"
#include "platform/fs.h"
#include "uikit/controls.h"
#include "uikit/plaintext.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::admin {

namespace {

// Width of the caller's path buffer, NUL included. The edit is limited to it, and CmOk cuts the
// result to 255 bytes.
constexpr int kPathWidth = 256;
// The width a title bar takes besides its text: the icon, three buttons and the margins.
constexpr int kTitleBarButtons = 160;
const QString kPlaceholder = QStringLiteral("~");
// kPathRole set to true marks a placeholder, so a real directory named "~" is never taken for one.
constexpr int kPathRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kReadRole = Qt::UserRole + 2;

// A placeholder must be the only child, read "~" and carry the kPathRole marker.
bool HasPlaceholder(const QTreeWidgetItem* node) {
  return node->childCount() == 1 && node->child(0)->text(0) == kPlaceholder &&
         node->child(0)->data(0, kPathRole).toBool();
}

// Every child gets the folder icon. An expandable one also gets the marked placeholder child, so
// the tree offers to open it.
QTreeWidgetItem* AddChild(QTreeWidgetItem* parent, const QString& name, bool expandable) {
  auto* item = new QTreeWidgetItem(parent, {name});
  item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  if (expandable) {
    auto* mark = new QTreeWidgetItem(item, {kPlaceholder});
    mark->setData(0, kPathRole, true);
  }
  return item;
}

// The path cut into its names below "/".
QStringList PathNames(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

}  // namespace

DriveBox::DriveBox(QWidget* parent) : QComboBox(parent) {}

// The type picks the icon: 2 floppy, 4 network, 5 CD, anything else hard disk. The letter is
// stored as the item's data, and the shown text is the letter plus two spaces and the label when
// there is one.
void DriveBox::AddDrive(int type, char letter, const QString& label) {
  QStyle::StandardPixmap icon = QStyle::SP_DriveHDIcon;
  if (type == 2) icon = QStyle::SP_DriveFDIcon;
  if (type == 4) icon = QStyle::SP_DriveNetIcon;
  if (type == 5) icon = QStyle::SP_DriveCDIcon;
  QString text = QString(QLatin1Char(letter));
  if (!label.isEmpty()) text += QStringLiteral("  ") + label;
  addItem(QApplication::style()->standardIcon(icon), text, QString(QLatin1Char(letter)));
  setItemData(count() - 1, type, kTypeRole);
}

// letter is left untouched when 0 is returned.
int DriveBox::GetSelectedDrive(char& letter) const {
  if (currentIndex() < 0) return 0;
  const QString l = itemData(currentIndex()).toString();
  if (l.isEmpty()) return 0;
  letter = l[0].toLatin1();
  return 1;
}

int DriveBox::GetSelectedDriveImage() const {
  if (currentIndex() < 0) return 0;
  switch (itemData(currentIndex(), kTypeRole).toInt()) {
    case 2: return 0;
    case 4: return 3;
    case 5: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Compares only the path's first character, ignoring case. With the drive "/", "/home" matches and
// "home" does not.
int DriveBox::SelectDrive(const QString& path) {
  if (path.isEmpty()) return 0;
  for (int i = 0; i < count(); ++i) {
    if (itemData(i).toString().compare(path.left(1), Qt::CaseInsensitive) == 0) {
      setCurrentIndex(i);
      return 1;
    }
  }
  return 0;
}

// path_ refers to the caller's string, which must outlive the dialog.
ChooseDirDialog::ChooseDirDialog(QWidget* parent, std::string& path, AdminChannel* session,
                                 const QString& server)
    : UiDialog(parent), path_(path), session_(session), server_(server) {
  setWindowTitle("Choose Directory");
  auto* layout = new QVBoxLayout(this);
  auto* edit = Named(new QLineEdit, 100);
  ui::LimitEdit(edit, kPathWidth, true);
  // Wide enough for a path and the names of a few levels below it.
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 44);
  layout->addWidget(edit);
  auto* tree = Named(new QTreeWidget, 200);
  tree->setHeaderHidden(true);
  // Room for a dozen levels and names around the chosen one.
  tree->setMinimumHeight(tree->fontMetrics().height() * 16);
  // Automatic sorting stays off. FillDirectoryNode sorts each level once after reading it.
  tree->setSortingEnabled(false);
  ui::ScrollSideways(tree);
  layout->addWidget(tree);
  layout->addWidget(Named(new DriveBox, 300));
  auto* buttons = new QDialogButtonBox;
  auto* ok = Named(new QPushButton("OK"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  // Expanding a node reads it first (the expand notification of the original tree).
  connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillDirectoryNode(item); });
}

QTreeWidget* ChooseDirDialog::Tree() const { return ControlAs<QTreeWidget>(200); }
DriveBox* ChooseDirDialog::Drives() const { return static_cast<DriveBox*>(Control(300)); }

// Remote exactly when a session was passed in, whether or not it is still open.
bool ChooseDirDialog::Remote() const { return session_ != nullptr; }

void ChooseDirDialog::SetupWindow() {
  DriveBox* drives = Drives();
  const QString start = QString::fromStdString(path_);
  if (Remote()) {
    setWindowTitle(windowTitle() + " <" + ui::PlainText(server_) + ">");
    // A session that is already closed counts as lost without sending anything. A failed Exchange
    // may also end the session itself.
    auto reply = session_->IsOpen() ? session_->Exchange("GETSTREAM DRIVES", ReplyKind::kLine) : std::nullopt;
    if (!reply) lost_ = true;
    else
      for (const DriveItem& d : ParseDriveList(*reply)) drives->AddDrive(d.type, d.letter, QString());
    // In remote mode no drive is selected until the start path matches one. Otherwise the tree
    // stays empty until a drive is picked.
    drives->setCurrentIndex(-1);
    if (!start.isEmpty() && drives->SelectDrive(start)) ShowDrive(start);
  } else {
    // Locally there is one drive, "/", of type 3.
    drives->AddDrive(3, '/', QString());
    drives->setCurrentIndex(0);
    if (!start.isEmpty()) drives->SelectDrive(start);
    // With no start path the tree opens at the root "/".
    ShowDrive(start.isEmpty() ? QStringLiteral("/") : start);
  }
  Enable({ui::kIdOk}, !lost_);
  // As wide as its caption (the server's name included) with the title bar's buttons, so that
  // the window manager does not cut it.
  QFont title = QApplication::font();
  title.setBold(true);
  // The caption is measured in the bold application font, and 160 is added for the title bar. The
  // dialog is then at least that wide.
  const int captionWidth = QFontMetrics(title).horizontalAdvance(windowTitle()) + kTitleBarButtons;
  resize(std::max(sizeHint().width(), captionWidth), sizeHint().height());
}

void ChooseDirDialog::showEvent(QShowEvent* event) {
  UiDialog::showEvent(event);
  // The zero-delay timer defers the scroll until layout has given the tree its size, so centring
  // uses the final geometry.
  QTimer::singleShot(0, this, [this] {
    if (QTreeWidgetItem* item = Tree()->currentItem()) Tree()->scrollToItem(item, QAbstractItemView::PositionAtCenter);
  });
}

void ChooseDirDialog::ShowDrive(const QString& path) {
  char letter = '/';
  Drives()->GetSelectedDrive(letter);
  QString shown = path;
  // A path that does not start with the drive letter is replaced by the drive's root; with "/",
  // "C:\x" becomes "/".
  if (!shown.startsWith(QLatin1Char(letter))) shown = QString(QLatin1Char(letter));
  SetText(100, shown);
  QTreeWidget* tree = Tree();
  // Clearing the tree drops all read marks, so every level is read again and counted in reads_.
  tree->clear();
  auto* root = new QTreeWidgetItem(tree, {QString(QLatin1Char(letter))});
  root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
  // Open the tree down to the path: each level read once, the next name looked up in it.
  QTreeWidgetItem* node = root;
  FillDirectoryNode(node);
  const QStringList names = PathNames(shown);
  QTreeWidgetItem* found = root;
  for (const QString& name : names) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount(); ++i) {
      // Names are compared ignoring case. When several children match, the last one is taken.
      if (node->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) next = node->child(i);
    }
    // The walk stops at the first name not found. For "/usr/lib/x" with no "x", "usr" and "lib"
    // are read and opened, and "lib" is selected.
    if (!next) break;
    // Expanding emits itemExpanded, but the node is already marked as read, so it is not read
    // again.
    node->setExpanded(true);
    FillDirectoryNode(next);
    node = found = next;
  }
  root->setExpanded(true);
  if (found != root) tree->setCurrentItem(found);
  // Written again last, because selecting a node may have replaced the edit's text with that
  // node's path.
  SetText(100, shown);
}

// Walks up from the node, prepending each name, to the root. The root text gets a trailing "/".
// For root "/", then "usr", then "lib", the result is "/usr/lib"; the root itself gives "/", and a
// null node gives "/".
QString ChooseDirDialog::GetNodePath(const QTreeWidgetItem* node) {
  QStringList names;
  const QTreeWidgetItem* drive = node;
  for (; drive && drive->parent(); drive = drive->parent()) names.prepend(drive->text(0));
  QString root = drive ? drive->text(0) : QStringLiteral("/");
  if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
  return root + names.join(QLatin1Char('/'));
}

void ChooseDirDialog::FillDirectoryNode(QTreeWidgetItem* node) {
  if (!node) return;
  // The mark is set before reading, so an expansion signal raised during the read returns here at
  // once.
  if (node->data(0, kReadRole).toBool()) return;  // read before
  node->setData(0, kReadRole, true);
  // The placeholder goes before the real children are added, so it never appears beside them.
  if (HasPlaceholder(node)) delete node->takeChild(0);
  const std::string path = GetNodePath(node).toStdString();
  ui::WaitCursor wait;
  ++reads_;
  if (Remote()) {
    if (!ReadRemote(node, path)) {
      lost_ = true;
      // Once lost, OK stays disabled for the rest of the dialog.
      Enable({ui::kIdOk}, false);
    }
  } else {
    ReadLocal(node, path);
  }
  node->sortChildren(0, Qt::AscendingOrder);
}

// Only directories are listed. A child counts as expandable when it holds at least one directory
// itself, which costs one extra listing per child.
void ChooseDirDialog::ReadLocal(QTreeWidgetItem* node, const std::string& path) {
  for (const DirEntry& e : ListDirectory(path)) {
    if (!e.isDirectory) continue;
    const std::string child = JoinPath(path, e.name);
    bool expandable = false;
    for (const DirEntry& inner : ListDirectory(child)) {
      if (inner.isDirectory) {
        expandable = true;
        break;
      }
    }
    AddChild(node, ui::PlainText(e.name), expandable);
  }
}

bool ChooseDirDialog::ReadRemote(QTreeWidgetItem* node, const std::string& path) {
  if (!session_->IsOpen()) return false;
  const std::string pattern = JoinPath(path, "*.*");
  // A path holding "|", CR or LF cannot be sent. The node stays empty and the session is not
  // treated as lost.
  if (!FitsChannelLine(pattern)) return true;  // a name the channel cannot carry: nothing below it
  const std::string query = "GETSTREAM DIREC " + pattern + "|16";
  auto reply = session_->Exchange(query, ReplyKind::kListing);
  if (!reply) return false;
  for (const std::string& line : ListingLines(*reply)) {
    DirEntryRecord entry;
    if (!ParseDirEntry(line, entry) || entry.name.empty()) continue;
    const bool expandable = (entry.attributes & dirattr::kHasSubdirectories) != 0;
    AddChild(node, ui::PlainText(entry.name), expandable);
  }
  return true;
}

// Selecting a node copies its path into the edit. Double-clicking a node without children reads
// and expands it. Changing the drive rebuilds the tree unless the edit already starts with that
// drive's letter, as "/usr" does for "/".
void ChooseDirDialog::EvCommand(int id, ui::Notify notify) {
  if (id == 200 && notify == ui::Notify::kSelChange) {
    if (QTreeWidgetItem* item = Tree()->currentItem()) SetText(100, GetNodePath(item));
    return;
  }
  if (id == 200 && notify == ui::Notify::kDblClk) {
    QTreeWidgetItem* item = Tree()->currentItem();
    if (item && item->childCount() == 0) {
      FillDirectoryNode(item);
      item->setExpanded(true);
    }
    return;
  }
  if (id == 300 && notify == ui::Notify::kSelChange) {
    char letter = 0;
    if (!Drives()->GetSelectedDrive(letter)) return;
    const QString shown = Text(100);
    if (!shown.isEmpty() && shown[0].toLower() == QChar(QLatin1Char(letter)).toLower()) return;
    ShowDrive(QString(QLatin1Char(letter)));
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void ChooseDirDialog::CmOk() {
  if (lost_) return;
  // The edit text is cut to 255 bytes without splitting a UTF-8 character, and only then does the
  // dialog close with OK.
  path_ = CutToWidth(Text(100).toStdString(), kPathWidth - 1);
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::admin
