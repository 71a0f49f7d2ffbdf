/*
 * Builds the tabbed property form for a group: a tab bar over a stack of three pages (properties,
 * filters with statistics for an existing group, and permissions). Each control is registered
 * under a numeric id, so callers read, check and enable it through the UiControls passed in. The
 * newGroup flag decides which controls exist and how they are laid out. The only connection made
 * here is from the tab bar to the stack. Any other enabling happens only when the caller runs
 * EnableDependents or UpdateButtons after a check or a selection changes.
 */
#include "groupmgr/groupform.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "groupmgr/editfilterdlg.h"
#include "groupmgr/filterrulecodec.h"
#include "groupmgr/groupicons.h"
#include "uikit/controls.h"
#include "uikit/plaintext.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::groupmgr {

using ui::UiControls;

namespace {

QLabel* Label(int id, const QString& text) { return UiControls::Named(new QLabel(text), id); }

// Both user lists are one flat column of names, so the header and root decoration are hidden.
// Their order comes from the caller's inserts and from the sort in MoveUser.
QTreeWidget* UserTree(int id) {
  auto* t = UiControls::Named(new QTreeWidget, id);
  t->setHeaderHidden(true);
  t->setRootIsDecorated(false);
  t->setSortingEnabled(false);
  return t;
}

}  // namespace

// With newGroup the name is an edit field and the type radios are left out. Otherwise the name is
// a plain-text label, so an existing group's name is shown but not edited here.
GroupForm::GroupForm(QWidget* root, UiControls& controls, bool newGroup) : c_(controls) {
  auto* outer = new QVBoxLayout(root);
  tabs_ = UiControls::Named(new QTabBar, 50);
  tabs_->addTab("Properties");
  tabs_->addTab(newGroup ? "Filters" : "Filters/Statistics");
  tabs_->addTab("Permissions");
  outer->addWidget(tabs_);
  auto* stack = new QStackedWidget;
  outer->addWidget(stack, 1);

  // Properties.
  auto* page0 = new QWidget;
  auto* v0 = new QVBoxLayout(page0);
  auto* props = UiControls::Named(new QGroupBox(newGroup ? "Name" : "Newsgroup Properties"), 199);
  auto* g = new QGridLayout(props);
  g->addWidget(Label(101, "Name:"), 0, 0);
  if (newGroup) {
    g->addWidget(ui::NamedEdit(100, 128), 0, 1, 1, 3);
  } else {
    auto* name = Label(100, "");
    name->setTextFormat(Qt::PlainText);
    g->addWidget(name, 0, 1, 1, 3);
  }
  g->addWidget(Label(111, "Description:"), 1, 0);
  g->addWidget(ui::NamedEdit(110, 128), 1, 1, 1, 3);
  if (!newGroup) {
    g->addWidget(Label(151, "Type:"), 2, 0);
    auto* type = new QButtonGroup(root);
    auto* r150 = UiControls::Named(new QRadioButton("Newsgroup"), 150);
    auto* r160 = UiControls::Named(new QRadioButton("Set of newsgroups"), 160);
    type->addButton(r150);
    type->addButton(r160);
    g->addWidget(r150, 2, 1);
    g->addWidget(r160, 2, 2);
  }
  v0->addWidget(props);
  QWidget* optionsBox = props;
  QGridLayout* o = g;
  // For an existing group the options continue in the same grid below the name, description and
  // type rows (0 to 2), so they start at row 3. A new group gets its own Options box, starting at
  // row 0.
  int row = 3;
  if (newGroup) {
    optionsBox = UiControls::Named(new QGroupBox("Options"), 299);
    o = new QGridLayout(optionsBox);
    row = 0;
    v0->addWidget(optionsBox);
  }
  o->addWidget(UiControls::Named(new QCheckBox("Group is public"), 210), row++, 0, 1, 4);
  o->addWidget(UiControls::Named(new QCheckBox("Posting allowed"), 200), row++, 0, 1, 4);
  o->addWidget(UiControls::Named(new QCheckBox("Limit size of article database to"), 220), row, 0, 1, 2);
  o->addWidget(ui::NamedEdit(230, 12), row, 2);
  o->addWidget(Label(231, "KByte"), row++, 3);
  o->addWidget(UiControls::Named(new QCheckBox("Send copy of postings to mail address"), 240), row++, 0, 1, 4);
  o->addWidget(ui::NamedEdit(250, 128), row++, 0, 1, 4);
  o->addWidget(Label(261, "Expiration:"), row, 0);
  auto* expiry = new QButtonGroup(root);
  auto* r260 = UiControls::Named(new QRadioButton("Default"), 260);
  auto* r270 = UiControls::Named(new QRadioButton(newGroup ? "Articles expire after" : "Expire after"), 270);
  expiry->addButton(r260);
  expiry->addButton(r270);
  o->addWidget(r260, row++, 1);
  o->addWidget(r270, row, 1);
  o->addWidget(ui::NamedEdit(280, 12), row, 2);
  o->addWidget(Label(281, "days"), row++, 3);
  v0->addStretch(1);
  stack->addWidget(page0);
  pages_.push_back(page0);

  // Filters (and statistics in the pane).
  auto* page1 = new QWidget;
  auto* v1 = new QVBoxLayout(page1);
  auto* filterBox = UiControls::Named(new QGroupBox("Filter"), 399);
  auto* fv = new QVBoxLayout(filterBox);
  filters_ = UiControls::Named(new QTreeWidget, 300);
  filters_->setColumnCount(2);
  filters_->setHeaderLabels({"Expression", "Action"});
  filters_->setRootIsDecorated(false);
  filters_->setSelectionMode(QAbstractItemView::SingleSelection);
  filters_->header()->resizeSection(0, newGroup ? 230 : 210);
  fv->addWidget(filters_);
  auto* fb = new QHBoxLayout;
  fb->addStretch(1);
  fb->addWidget(UiControls::Named(new QPushButton("&Add"), 310));
  fb->addWidget(UiControls::Named(new QPushButton("&Edit"), 320));
  fb->addWidget(UiControls::Named(new QPushButton("&Remove"), 330));
  fv->addLayout(fb);
  v1->addWidget(filterBox, 1);
  if (!newGroup) {
    auto* stats = UiControls::Named(new QGroupBox("Statistics"), 499);
    auto* sg = new QGridLayout(stats);
    const char* labels[] = {"Articles in group:", "Bytes in group:", "Last update:", "Creation date:",
                            "Articles since creation:", "Bytes since creation:"};
    // Captions take ids 511 to 516 and their values take 501 to 506, so the value beside caption
    // 511+i is 501+i. Values are plain text, so a stored string is never read as markup.
    for (int i = 0; i < 6; ++i) {
      sg->addWidget(Label(511 + i, labels[i]), i, 0);
      auto* value = Label(501 + i, "<unknown>");
      value->setTextFormat(Qt::PlainText);
      sg->addWidget(value, i, 1);
    }
    v1->addWidget(stats);
  }
  stack->addWidget(page1);
  pages_.push_back(page1);

  // Permissions.
  auto* page2 = new QWidget;
  auto* v2 = new QVBoxLayout(page2);
  auto* permBox = UiControls::Named(new QGroupBox("Permissions"), 699);
  auto* pg = new QGridLayout(permBox);
  available_ = UserTree(600);
  permitted_ = UserTree(610);
  pg->addWidget(Label(601, "Available users/groups:"), 0, 0);
  pg->addWidget(available_, 1, 0);
  pg->addWidget(Label(611, "Permitted users/groups:"), 0, 1);
  pg->addWidget(permitted_, 1, 1);
  pg->addWidget(UiControls::Named(new QPushButton("Add"), 620), 2, 0, Qt::AlignRight);
  pg->addWidget(UiControls::Named(new QPushButton("Remove"), 630), 2, 1, Qt::AlignLeft);
  v2->addWidget(permBox, 1);
  stack->addWidget(page2);
  pages_.push_back(page2);

  QObject::connect(tabs_, &QTabBar::currentChanged, stack, &QStackedWidget::setCurrentIndex);
  // Edit and Remove for filters and both permission buttons stay off until UpdateButtons finds a
  // selection.
  c_.Enable({320, 330, 620, 630}, false);
}

// Setting the tab also switches the stack through the connected signal. Only the page at index
// stays visible, and an index outside 0 to 2 hides every page.
void GroupForm::ShowTab(int index) {
  tabs_->setCurrentIndex(index);
  for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->setVisible(static_cast<int>(i) == index);
}

// A row in range is overwritten in place, and any other row, such as -1, appends a new one. A
// negative code from DescribeFilterRule hides the row and sets no icon. The rule is still stored
// under kRuleRole, so FilterRules still returns it.
void GroupForm::AddFilterRow(const std::string& rule, int row) {
  std::string sentence, target;
  const int code = DescribeFilterRule(rule, sentence, target);
  QTreeWidgetItem* item = row >= 0 && row < filters_->topLevelItemCount() ? filters_->topLevelItem(row) : nullptr;
  if (!item) {
    item = new QTreeWidgetItem;
    filters_->addTopLevelItem(item);
  }
  item->setText(0, ui::PlainText(sentence));
  item->setText(1, ui::PlainText(FilterActionText(rule)));
  item->setData(0, kRuleRole, QString::fromStdString(rule));
  item->setData(0, kImageRole, code);
  if (code >= 0) item->setIcon(0, GroupIcon(code));
  item->setHidden(code < 0);
  item->setToolTip(0, item->text(0));
  // The column starts at its resource width and widens to the longest sentence, so that a rule
  // is read whole (the list scrolls sideways where the pane is narrower).
  const int width = filters_->header()->sectionSize(0);
  // resizeColumnToContents can also shrink the column. With a start of 210 and sentences needing
  // 150, it drops to 150, and the next line puts it back to 210.
  filters_->resizeColumnToContents(0);
  filters_->header()->resizeSection(0, std::max(width, filters_->header()->sectionSize(0)));
}

// Rules come back in list order with hidden rows included, so a rule the list cannot describe is
// kept rather than dropped.
std::vector<std::string> GroupForm::FilterRules() const {
  std::vector<std::string> rules;
  for (int i = 0; i < filters_->topLevelItemCount(); ++i) {
    rules.push_back(filters_->topLevelItem(i)->data(0, kRuleRole).toString().toStdString());
  }
  return rules;
}

int GroupForm::SelectedFilterRow() const {
  QTreeWidgetItem* item = filters_->currentItem();
  // A hidden row counts as no selection, so Edit and Remove never act on a rule the list cannot
  // describe.
  if (!item || !item->isSelected() || item->isHidden()) return -1;
  return filters_->indexOfTopLevelItem(item);
}

// Row -1 opens the dialog on an empty rule and, on OK, appends a row; a valid row is replaced in
// place. Any answer but OK returns false and leaves the list unchanged.
bool GroupForm::EditFilter(int row) {
  std::string rule;
  if (row >= 0) rule = filters_->topLevelItem(row)->data(0, kRuleRole).toString().toStdString();
  EditFilterDlg dialog(filters_->window(), rule);
  if (ui::Services().RunDialog(dialog) != ui::kIdOk) return false;
  AddFilterRow(rule, row);
  return true;
}

bool GroupForm::RemoveSelectedFilter() {
  const int row = SelectedFilterRow();
  if (row < 0) return false;
  // takeTopLevelItem gives up the tree's ownership, so the item is deleted here. With no selection
  // left, Edit and Remove are turned off.
  delete filters_->takeTopLevelItem(row);
  c_.Enable({320, 330}, false);
  return true;
}

// The raw name is kept under Qt::UserRole for PermittedNames, while the shown text goes through
// PlainText. The kind selects the icon.
void GroupForm::AddUser(QTreeWidget* tree, const QString& name, int kind) {
  auto* item = new QTreeWidgetItem(tree, {ui::PlainText(name)});
  item->setData(0, Qt::UserRole, name);
  item->setData(0, kImageRole, kind);
  item->setIcon(0, UserIcon(kind));
}

bool GroupForm::MoveUser(bool toPermitted) {
  QTreeWidget* from = toPermitted ? available_ : permitted_;
  QTreeWidget* to = toPermitted ? permitted_ : available_;
  QTreeWidgetItem* item = from->currentItem();
  if (!item || !item->isSelected()) return false;
  // The same item moves between the lists, so its name, kind and icon go with it. The target is
  // then re-sorted by shown text so it stays in order after each move.
  from->takeTopLevelItem(from->indexOfTopLevelItem(item));
  to->addTopLevelItem(item);
  to->sortItems(0, Qt::AscendingOrder);
  // Clearing the source list's current item leaves nothing selected there, so the button that made
  // the move is disabled.
  from->setCurrentItem(nullptr);
  c_.Enable({toPermitted ? 620 : 630}, false);
  return true;
}

QStringList GroupForm::PermittedNames() const {
  QStringList names;
  for (int i = 0; i < permitted_->topLevelItemCount(); ++i) {
    names << permitted_->topLevelItem(i)->data(0, Qt::UserRole).toString();
  }
  return names;
}

// Each dependent field follows its control: the size limit follows check 220, the mail address
// check 240, and the day count the "expire after" radio 270. The permission lists are usable only
// when editable and the group is not public. For example, checking "Group is public" disables both
// lists and both move buttons.
void GroupForm::EnableDependents(bool permissionsEditable) {
  c_.Enable({230, 231}, c_.Checked(220));
  c_.Enable({250}, c_.Checked(240));
  c_.Enable({280, 281}, c_.Checked(270));
  const bool restricted = permissionsEditable && !c_.Checked(210);
  c_.Enable({600, 601, 610, 611, 699}, restricted);
  if (!restricted) c_.Enable({620, 630}, false);
  else UpdateButtons();
}

void GroupForm::UpdateButtons() {
  // Filter buttons need a visible selected row in an enabled filter list. Each user button needs a
  // selected item in its own list, and that list must be enabled.
  const bool rowSelected = SelectedFilterRow() >= 0 && c_.IsEnabled(300);
  c_.Enable({320, 330}, rowSelected);
  auto selected = [](QTreeWidget* t) { return t->isEnabled() && t->currentItem() && t->currentItem()->isSelected(); };
  c_.Enable({620}, selected(available_));
  c_.Enable({630}, selected(permitted_));
}

}  // namespace bvk::groupmgr
