/*
 * Fills and edits the Users/Groups card's list of user and group records. When an admin session is
 * open the records come from it, otherwise from the local user file. SetupWindow registers the
 * card with its sheet, builds the two columns and calls SetData. Add and Edit hand a copy of all
 * records to Hooks().editUser, so a group's editor can mark the members it changed.
 * TakeMemberChanges then copies those back by position before the edited record is stored. Add
 * re-sorts and refills the list, Edit redraws only the edited row, and both call Changed.
 */
#include "applet/usersdlg.h"

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/brantovikdlg.h"
#include "applet/listcards.h"
#include "applet/recordicons.h"
#include "common/adminrecords.h"

namespace bvk::applet {

using namespace userflags;

// kNtSecurity is tested first, so a record with both it and kGroup gets image 2; a record with
// neither gets 0.
int UserImage(uint32_t flags) {
  if (flags & kNtSecurity) return 2;
  if (flags & kGroup) return 1;
  return 0;
}

void UsersDlg::SetupWindow() {
  if (Sheet()) Sheet()->SetUsersCard(this);
  ListSetImageList(*this, kList, UserImages(), ImageListKind::kSmall);
  ListInsertColumn(*this, kList, "User/Group", 0, 120, 0);
  ListInsertColumn(*this, kList, "Description", 1, 180, 0);
  SetData();
}

// The callback sorts each line: a line that doesn't parse is kBad, a parsed line with an empty
// name ends the list, and any other line is kept.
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
    // A failed load clears whatever was parsed before the failure, so the card shows an empty list
    // rather than part of one.
    if (!LoadRemote(*session, records)) records.clear();
  } else if (!LoadUserRecords(records)) {
    records.clear();
  }
  model_.Load(std::move(records));
  // Sorting before Fill keeps list rows and model indices in the same order, which Edit relies on
  // when it maps the selected row to a record.
  SortUsers(model_.Items());
  Fill();
  // Freshly loaded data counts as unchanged, so Apply stays disabled until an edit.
  StoreDirty(false);
}

std::vector<UserRecord> UsersDlg::AllRecords() const {
  std::vector<UserRecord> all;
  for (const auto& item : model_.Items()) all.push_back(item.record);
  return all;
}

// A group's editor changes the member-of lists of the users it names; those come back marked.
void UsersDlg::TakeMemberChanges(const std::vector<UserRecord>& all, int edited) {
  auto& items = model_.Items();
  // Pairing is by index: `all` must be in model order, as AllRecords builds it. Records beyond the
  // model's size are ignored.
  for (size_t i = 0; i < all.size() && i < items.size(); ++i) {
    // The edited record is skipped because the caller stores its own copy; Add passes -1, so no
    // record is skipped there.
    if (static_cast<int>(i) == edited || !(all[i].flags & userflags::kChanged)) continue;
    items[i].record = all[i];
  }
}

void UsersDlg::Add() {
  QStringList entries{"New user account", "New user group"};
  const bool remote = Session() != nullptr;
  // Import is offered only locally; the blank separator takes index 2, which puts "Import from
  // file" at 3.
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
    // Only records the import appended after the old count are new. Earlier entries of `users` are
    // not copied back.
    for (size_t i = before; i < users.size(); ++i) model_.Append(std::move(users[i]));
    // If nothing was imported, the card is left unmarked.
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
  // With no selection ListFirstSelected gives a negative index, and Edit does nothing.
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

std::string UsersDlg::FilePath() const { return UsersFilePath(); }

int UsersDlg::ImageOf(const UserRecord& record) const { return UserImage(record.flags); }

}  // namespace bvk::applet
