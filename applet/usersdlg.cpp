#include "applet/usersdlg.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/brantovikdlg.h"
#include "applet/listcards.h"
#include "applet/listhelpers.h"
#include "applet/recordicons.h"
#include "common/adminrecords.h"
#include "uikit/plaintext.h"

namespace bvk::applet {

using namespace userflags;

namespace {
constexpr int kList = 100;
}

int UserImage(uint32_t flags) {
  if (flags & kNtSecurity) return 2;
  if (flags & kGroup) return 1;
  return 0;
}

UsersDlg::UsersDlg() : AppletCard(1080) {
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* list = Named(new QTreeWidget, kList);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformRowHeights(true);
  row->addWidget(list, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(Named(new QPushButton("&Add"), 110));
  buttons->addWidget(Named(new QPushButton("&Edit"), 120));
  buttons->addWidget(Named(new QPushButton("&Remove"), 130));
  buttons->addStretch();
  row->addLayout(buttons);
  top->addLayout(row, 1);
  AddCardButtons(top);
  Enable({120, 130}, false);
}

void UsersDlg::SetupWindow() {
  if (Sheet()) Sheet()->SetUsersCard(this);
  ListSetImageList(*this, kList, UserImages(), ImageListKind::kSmall);
  ListInsertColumn(*this, kList, "User/Group", 0, 120, 0);
  ListInsertColumn(*this, kList, "Description", 1, 180, 0);
  SetData();
}

bool UsersDlg::LoadRemote(admin::AdminChannel& channel, std::vector<UserRecord>& records) {
  return LoadRecordsRemote(channel, "USER", [&records](std::string_view line) {
    UserRecord record;
    if (!ParseUserLine(line, record)) return RemoteRecord::kBad;
    if (record.name.empty()) return RemoteRecord::kEnd;
    records.push_back(std::move(record));
    return RemoteRecord::kTaken;
  });
}

void UsersDlg::SetData() {
  std::vector<UserRecord> records;
  if (admin::AdminChannel* session = Session()) {
    if (!LoadRemote(*session, records)) records.clear();
  } else if (!LoadUserRecords(records)) {
    records.clear();
  }
  model_.Load(std::move(records));
  SortUsers(model_.Items());
  Fill();
  StoreDirty(false);
}

void UsersDlg::Fill() {
  ControlAs<QTreeWidget>(kList)->clear();
  for (size_t i = 0; i < model_.Items().size(); ++i) {
    ListInsertItem(*this, kList, ListItem{});
    ShowItem(static_cast<int>(i));
  }
  EnableButtons();
}

void UsersDlg::ShowItem(int index) {
  const UserRecord& r = model_.Items()[static_cast<size_t>(index)].record;
  ListItem item;
  ListGetItem(*this, kList, index, item);
  item.text = ui::PlainText(r.name);
  item.image = UserImage(r.flags);
  ListSetItem(*this, kList, item);
  ControlAs<QTreeWidget>(kList)->topLevelItem(index)->setText(1, ui::PlainText(r.description));
}

std::vector<UserRecord> UsersDlg::AllRecords() const {
  std::vector<UserRecord> all;
  for (const auto& item : model_.Items()) all.push_back(item.record);
  return all;
}

// A group's editor changes the member-of lists of the users it names; those come back marked.
void UsersDlg::TakeMemberChanges(const std::vector<UserRecord>& all, int edited) {
  auto& items = model_.Items();
  for (size_t i = 0; i < all.size() && i < items.size(); ++i) {
    if (static_cast<int>(i) == edited || !(all[i].flags & userflags::kChanged)) continue;
    items[i].record = all[i];
  }
}

void UsersDlg::EnableButtons() { Enable({120, 130}, ListFirstSelected(*this, kList) >= 0); }

void UsersDlg::EvCommand(int id, ui::Notify notify) {
  if (id == kList) {
    if (notify == ui::Notify::kDblClk) Edit();
    else EnableButtons();
    return;
  }
  if (notify != ui::Notify::kClick) return;
  switch (id) {
    case 110: Add(); return;
    case 120: Edit(); return;
    case 130: Remove(); return;
    default: AppletCard::EvCommand(id, notify);
  }
}

void UsersDlg::Add() {
  QStringList entries{"New user account", "New user group"};
  const bool remote = Session() != nullptr;
  if (!remote) entries << QString() << "Import from file";
  const int choice = Hooks().pickMenu(entries);
  if (choice == 0 || choice == 1) {
    UserRecord record;
    if (choice == 1) record.flags = kGroup;
    std::vector<UserRecord> all = AllRecords();
    if (!Hooks().editUser(this, record, all)) return;
    TakeMemberChanges(all, -1);
    model_.Append(std::move(record));
  } else if (choice == 3 && !remote) {
    std::vector<UserRecord> users = AllRecords();
    const size_t before = users.size();
    Hooks().importUsers(this, users);
    for (size_t i = before; i < users.size(); ++i) model_.Append(std::move(users[i]));
    if (users.size() == before) return;
  } else {
    return;
  }
  SortUsers(model_.Items());
  Fill();
  Changed();
}

void UsersDlg::Edit() {
  const int index = ListFirstSelected(*this, kList);
  if (index < 0 || index >= static_cast<int>(model_.Items().size())) return;
  UserRecord edited = model_.Items()[static_cast<size_t>(index)].record;
  std::vector<UserRecord> all = AllRecords();
  if (!Hooks().editUser(this, edited, all)) return;
  TakeMemberChanges(all, index);
  model_.Items()[static_cast<size_t>(index)].record = std::move(edited);
  model_.Mark(static_cast<size_t>(index));
  ShowItem(index);
  Changed();
}

void UsersDlg::Remove() {
  const int index = ListFirstSelected(*this, kList);
  if (index >= 0 && index < static_cast<int>(model_.Items().size())) {
    model_.Remove(static_cast<size_t>(index));
    ListDeleteItem(*this, kList, index);
    Changed();
  }
  Enable({120, 130}, false);
}

bool UsersDlg::SaveData() {
  return SaveRecordList(model_, UsersFilePath());
}

}  // namespace bvk::applet
