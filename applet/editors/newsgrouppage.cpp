/*
 * Builds the shared newsgroup page and translates its control notifications into edits of the
 * selected-patterns tree. Controls are registered by numeric id with UiControls::Named, and every
 * later access goes back through controls_ by those ids. Load fills the selected tree from pattern
 * entries and Entries reads it back in tree order, with the item image deciding include or
 * exclude. Expanding an available item reads its children lazily from the local catalogs, and the
 * owned GroupListDownload fills the same tree from a server.
 */
#include "applet/editors/newsgrouppage.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/editors/grouptree.h"
#include "common/settings.h"
#include "uikit/textlimit.h"

namespace bvk::editors {

using ui::UiControls;

namespace {

// Registered under its id so Available() and Selected() can later find it through controls_.
QTreeWidget* Tree(int id) {
  auto* tree = UiControls::Named(new QTreeWidget, id);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  return tree;
}

}  // namespace

NewsgroupPage::NewsgroupPage(ui::UiControls& controls, const NewsgroupPageTexts& texts)
    : controls_(controls), widget_(new QWidget) {
  auto* box = UiControls::Named(new QGroupBox("Newsgroups"), 600);
  auto* grid = new QGridLayout(box);
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(UiControls::Named(new QLabel("Available newsgroups:"), 611));
  auto* count = UiControls::Named(new QLabel, 612);
  countRow->addWidget(count);
  countRow->addStretch();
  grid->addLayout(countRow, 0, 0);
  grid->addWidget(UiControls::Named(new QLabel("Selected newsgroups"), 621), 0, 2);
  auto* available = Tree(610);
  available->setWindowTitle(kAllGroups);
  grid->addWidget(available, 1, 0, 4, 1);
  auto* selected = Tree(620);
  grid->addWidget(selected, 1, 2, 1, 2);
  auto* pattern = UiControls::Named(new QLineEdit, 630);
  ui::LimitEdit(pattern, 128, true);
  grid->addWidget(pattern, 2, 2, 1, 2);
  grid->addWidget(UiControls::Named(new QPushButton(texts.include), 640), 3, 2);
  grid->addWidget(UiControls::Named(new QPushButton(texts.exclude), 650), 3, 3);
  grid->addWidget(UiControls::Named(new QPushButton("&Remove from list"), 660), 4, 2, 1, 2);
  auto* line = UiControls::Named(new QFrame, 616);
  line->setFrameShape(QFrame::VLine);
  line->setWindowTitle("Stop loading...");
  grid->addWidget(line, 1, 1, 4, 1);
  auto* buttons = new QHBoxLayout;
  if (texts.downloadButton) buttons->addWidget(UiControls::Named(new QPushButton("Download groups from server"), 615));
  buttons->addWidget(UiControls::Named(new QPushButton("Show local newsgroups"), 617));
  grid->addLayout(buttons, 5, 0);
  auto* layout = new QVBoxLayout(widget_);
  layout->addWidget(box);

  // The setting is read on each expansion. Items produced by a download carry no placeholder, so
  // ExpandGroupNode leaves them unchanged.
  QObject::connect(available, &QTreeWidget::itemExpanded, available, [](QTreeWidgetItem* item) {
    ExpandGroupNode(item, Settings()->GroupPath);
  });
  // Bound to the available tree and count label 612, with no end callback; an owner can add one
  // with SetEnded.
  download_ = std::make_unique<GroupListDownload>(available, count);
}

QTreeWidget* NewsgroupPage::Available() const { return controls_.ControlAs<QTreeWidget>(610); }
QTreeWidget* NewsgroupPage::Selected() const { return controls_.ControlAs<QTreeWidget>(620); }

void NewsgroupPage::Load(const std::vector<PatternEntry>& entries) {
  QTreeWidget* tree = Selected();
  tree->clear();
  for (const PatternEntry& e : entries) {
    auto* item = new QTreeWidgetItem(tree, QStringList{QString::fromStdString(e.text)});
    SetImage(item, e.excluded ? kImageExcluded : kImageIncluded);
  }
  // Include, exclude and remove stay disabled until the pattern edit has text or the selected tree
  // has a current item.
  controls_.Enable({640, 650, 660}, false);
}

std::vector<PatternEntry> NewsgroupPage::Entries() const {
  std::vector<PatternEntry> entries;
  QTreeWidget* tree = Selected();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    // Only kImageExcluded (4) counts as excluded. An item that somehow lacks image data reads as 0
    // and is returned as included.
    entries.push_back({item->text(0).toStdString(), ImageOf(item) > kImageIncluded});
  }
  return entries;
}

void NewsgroupPage::ShowLocalGroups() { ListLocalGroups(Available(), Settings()->GroupPath); }

// An empty edit adds nothing. A pattern already in the list is appended again, always at the end,
// and the edit is then emptied.
void NewsgroupPage::AddPattern(bool excluded) {
  const QString text = controls_.Text(630);
  if (text.isEmpty()) return;
  auto* item = new QTreeWidgetItem(Selected(), QStringList{text});
  SetImage(item, excluded ? kImageExcluded : kImageIncluded);
  controls_.SetText(630, {});
  if (added) added();
}

bool NewsgroupPage::Command(int id, ui::Notify notify) {
  using ui::Notify;
  // Picking an available node copies its dotted path into the edit, so include or exclude act on
  // it. Picking the root copies the root's own text.
  if (id == 610 && notify == Notify::kSelChange) {
    if (QTreeWidgetItem* item = Available()->currentItem()) controls_.SetText(630, NodePath(item));
    return true;
  }
  if (id == 620 && notify == Notify::kSelChange) {
    controls_.Enable({660}, Selected()->currentItem() != nullptr);
    return true;
  }
  if (id == 630 && notify == Notify::kChange) {
    controls_.Enable({640, 650}, !controls_.Text(630).isEmpty());
    return true;
  }
  // Any other notification, or a click on another id, returns false so the owner can handle it.
  if (notify != Notify::kClick) return false;
  if (id == 640 || id == 650) {
    AddPattern(id == 650);
    return true;
  }
  if (id == 660) {
    // Deleting a null current item is a no-op; 660 is disabled afterwards until a new selection.
    delete Selected()->currentItem();
    controls_.Enable({660}, false);
    return true;
  }
  return false;
}

}  // namespace bvk::editors
