/*
 * Shows a list of user groups, taken from the session's GETSTREAM NTUSERS reply when a session is
 * given and from the machine's account groups otherwise, and hands the chosen group's name back
 * through the referenced string. SetupWindow fills and sorts the list and preselects the current
 * name. Selection changes enable or disable Choose, and a double click or Choose stores the name
 * part of the entry, cut to width, before closing.
 */
#include "admindlg/ntuserdlg.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "admindlg/connectform.h"
#include "common/adminrecords.h"
#include "platform/accounts.h"
#include "platform/text.h"
#include "uikit/plaintext.h"

namespace bvk::admin {

std::string GroupNameOfEntry(std::string_view entry) {
  // With no "(" find gives npos and the whole entry is kept; "staff  (Staff)" gives "staff" once
  // the trailing blanks are dropped.
  std::string_view name = entry.substr(0, entry.find('('));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

void SortGroupEntries(std::vector<std::string>& entries) {
  // Stable, so entries that compare equal without regard to case keep the order they arrived in.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(a, b) < 0;
  });
}

NtUserDialog::NtUserDialog(QWidget* parent, std::string& name, AdminChannel* session)
    : UiDialog(parent), name_(name), session_(session) {
  setWindowTitle("Choose Usergroup");
  auto* group = new QGroupBox("Available Groups");
  auto* inner = new QVBoxLayout(group);
  auto* list = Named(new QListWidget, 100);
  // Sorted by SortGroupEntries, in the order of names of the whole system.
  list->setSortingEnabled(false);
  inner->addWidget(list);
  auto* buttons = new QDialogButtonBox;
  auto* choose = Named(new QPushButton("Choose"), ui::kIdOk);
  choose->setDefault(true);
  buttons->addButton(choose, QDialogButtonBox::AcceptRole);
  buttons->addButton(Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);
}

void NtUserDialog::SetupWindow() {
  Enable({ui::kIdOk}, false);
  auto* list = ControlAs<QListWidget>(100);
  std::vector<std::string> entries;
  if (session_) {
    // The service sends the list without a line end: it is whole when the service falls silent.
    auto reply = session_->IsOpen() ? session_->Exchange("GETSTREAM NTUSERS", ReplyKind::kQuiet) : std::nullopt;
    // A missing reply, or a session that is not open, leaves the list empty.
    if (reply) entries = ParseRecordList(*reply);
  } else {
    // NSS groups carry no comment.
    for (const std::string& g : ListAccountGroups()) {
      if (entries.size() >= kMaxListedGroups) break;
      // The blank-parenthesis suffix gives local names the same "name  (comment)" shape, so
      // GroupNameOfEntry cuts them the same way.
      entries.push_back(g + "  ()");
    }
  }
  SortGroupEntries(entries);
  for (const std::string& e : entries) list->addItem(ui::PlainText(e));
  const QString current = QString::fromStdString(name_);
  for (int i = 0; i < list->count(); ++i) {
    // This is a prefix match: the first entry in sorted order that starts with the name wins, so
    // "adm" selects "admin  ()" when no "adm" entry sorts before it.
    if (list->item(i)->text().startsWith(current, Qt::CaseInsensitive)) {
      list->setCurrentRow(i);
      break;
    }
  }
  Enable({ui::kIdOk}, HasSelection());
}

bool NtUserDialog::HasSelection() const {
  auto* list = ControlAs<QListWidget>(100);
  // An item can be current without being selected, and that must not enable Choose.
  return list->currentItem() && list->currentItem()->isSelected();
}

void NtUserDialog::EvCommand(int id, ui::Notify notify) {
  if (id == 100 && notify == ui::Notify::kSelChange) {
    Enable({ui::kIdOk}, HasSelection());
    return;
  }
  if (id == 100 && notify == ui::Notify::kDblClk) {
    CmOk();
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void NtUserDialog::CmOk() {
  if (!HasSelection()) return;
  name_ = CutToWidth(GroupNameOfEntry(Text(100).toStdString()), 256);
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::admin
