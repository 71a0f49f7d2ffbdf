#pragma once
// The controls and rules that the property pane and the new-group dialog share: the three tabs
// (settings 100-299, filters 300-599, permissions 600-899) behind tab bar 50, the filter list
// 300 with Add, Edit and Remove (the filter dialog runs through UiServices), the two permission
// trees 600 and 610 with their buttons, and the enabling that follows the check boxes.
#include <QStringList>
#include <QTabBar>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "uikit/uidialog.h"

namespace bvk::groupmgr {

// Item data roles of the lists and trees.
constexpr int kRuleRole = Qt::UserRole;       // filter rows: the rule text
constexpr int kImageRole = Qt::UserRole + 1;  // every item: its image number

class GroupForm {
 public:
  // Builds the controls into `root`; `newGroup` gives the new-group dialog's variant (an edit
  // for the name, no statistics, no type radios).
  GroupForm(QWidget* root, ui::UiControls& controls, bool newGroup);

  QTabBar* Tabs() const { return tabs_; }
  QTreeWidget* Filters() const { return filters_; }
  QTreeWidget* Available() const { return available_; }
  QTreeWidget* Permitted() const { return permitted_; }

  void ShowTab(int index);
  // Adds (row -1) or replaces a row; a rule that cannot be shown becomes a hidden row, so that
  // it is saved again as it was.
  void AddFilterRow(const std::string& rule, int row);
  std::vector<std::string> FilterRules() const;
  // Runs the filter dialog on a new rule (row -1) or the row's; true when a rule was stored.
  bool EditFilter(int row);
  bool RemoveSelectedFilter();
  int SelectedFilterRow() const;

  // Users in the trees: the item's text is the name, the image its kind.
  static void AddUser(QTreeWidget* tree, const QString& name, int kind);
  // Moves the selected user; true when one moved.
  bool MoveUser(bool toPermitted);
  QStringList PermittedNames() const;

  // 230/231 with 220, 250 with 240, 280/281 with 270, the permission controls while the group
  // is not public and permissions can be edited.
  void EnableDependents(bool permissionsEditable);
  void UpdateButtons();

 private:
  ui::UiControls& c_;
  QTabBar* tabs_ = nullptr;
  std::vector<QWidget*> pages_;
  QTreeWidget* filters_ = nullptr;
  QTreeWidget* available_ = nullptr;
  QTreeWidget* permitted_ = nullptr;
};

}  // namespace bvk::groupmgr
