/*
 * Shows the newsgroup catalog as a tree, with the selected record in a pane beside it. Levels are
 * read lazily: each unread node carries a "~" placeholder child, and FillItem replaces it with the
 * children from Source(). Source() is the local catalog, or a remote one while an administration
 * channel is set. When a session is lost, SessionLost drops the channel and rebuilds the tree
 * later. remembered_ carries a right-clicked item to the next command. shown_ is the item in the
 * pane, and CanLeavePane guards each switch that would drop unsaved edits. User access lists and
 * the control-panel applet are also driven from here.
 */
#include "groupmgr/groupclient.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "admindlg/adminchannel.h"
#include "admindlg/connectdlg.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "groupmgr/accesslist.h"
#include "groupmgr/appletloader.h"
#include "groupmgr/groupform.h"
#include "groupmgr/groupicons.h"
#include "groupmgr/grouppanedlg.h"
#include "groupmgr/groupstrings.h"
#include "groupmgr/newgroupdlg.h"
#include "groupmgr/panecontrol.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "uikit/controls.h"
#include "uikit/plaintext.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::groupmgr {

namespace {

// IsUnread also treats an empty first child text as a placeholder.
constexpr const char* kPlaceholder = "~";


// Every item in tree_ is made here as a GroupItem, so the downcast holds for all of them.
GroupItem* AsGroup(QTreeWidgetItem* item) { return static_cast<GroupItem*>(item); }

// Image 0 is a newsgroup and 1 is a set. RefreshTree gives the root 2.
int ImageOf(const GroupRecord& r) { return (r.flags & groupflags::kNewsgroup) ? 0 : 1; }

// The port the connect dialog shows: the last remote port, else this machine's.
int RemotePort() {
  RegistryKey key;
  uint32_t port = 0;
  // A stored RemotePort is used only when it is above 0. Otherwise the port comes from this
  // machine's settings.
  if (key.Open(Hive::kLocalMachine, kParametersKey) && key.QueryDword("RemotePort", port) && port > 0) {
    return static_cast<int>(port);
  }
  return static_cast<int>(Settings()->Port);
}

// Maps the channel's error id to the reason shown in the connect failure message. Ids not listed
// give the general failure text.
int ConnectReason(int adminErrorId) {
  switch (adminErrorId) {
    case 4105: return kStrSocketError;
    case 4106: return kStrHostUnknown;
    case 4107: return kStrNoResponse;
    case 4109: return kStrInvalidLogin;
    default: return kStrGeneralFailure;
  }
}

}  // namespace

GroupItem::GroupItem(const QString& text, std::shared_ptr<GroupRecord> r) : record(std::move(r)) {
  setText(0, text);
}

int GroupItem::Image() const { return data(0, kImageRole).toInt(); }

void GroupItem::SetImage(int image) {
  // The image number is kept in the item's data so that Image() can read it back.
  setData(0, kImageRole, image);
  setIcon(0, GroupIcon(image));
}

std::string DefaultAppletPath() {
  char exe[4096];
  // readlink does not terminate the path, so only the first n bytes are used. On failure the bare
  // library name is returned.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libbvkctl.so";
  return JoinPath(DirName(std::string(exe, static_cast<size_t>(n))), "libbvkctl.so");
}

TGroupClient::TGroupClient(QWidget* parent) : QSplitter(Qt::Horizontal, parent), appletPath_(DefaultAppletPath()) {
  AddGroupStrings();
  ReadHostInfo();
  ReadParameters();
  tree_ = new QTreeWidget;
  tree_->setObjectName("c100");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  pane_ = new TPaneControl;
  addWidget(tree_);
  addWidget(pane_);
  setStretchFactor(0, 1);
  setStretchFactor(1, 1);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) { EvSelChanged(current); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { EvExpanding(item); });
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) { EvRightClick(at); });
  // Fills the root only after the tree and pane exist and the signals are connected.
  RefreshTree();
}

TGroupClient::~TGroupClient() {
  // Detaches the pane's dialog while the tree and records it refers to still exist.
  pane_->SetPaneDialog(nullptr);
  // The applet library stays loaded until the process ends: its Qt objects may outlive us.
}

bool TGroupClient::IsRemote() const { return admin::AdminSocket() != nullptr; }

GroupSource& TGroupClient::Source() {
  admin::AdminChannel* channel = admin::AdminSocket();
  if (!channel) return local_;
  // A new channel replaces remote_, so a source is never used with a channel other than its own.
  if (!remote_ || &remote_->Channel() != channel) remote_ = std::make_unique<RemoteGroupSource>(*channel);
  return *remote_;
}

GroupItem* TGroupClient::RootItem() const { return AsGroup(tree_->topLevelItem(0)); }

void TGroupClient::SetCommand(int id, QAction* action) {
  actions_[id] = action;
  UpdateCommands();
}

void TGroupClient::EvCommand(int id) {
  switch (id) {
    case cmd::kConnect: CmConnect(); break;
    case cmd::kDisconnect: CmDisconnect(); break;
    case cmd::kNewGroup: CmNewGroup(); break;
    case cmd::kDelete: CmDeleteGroup(); break;
    case cmd::kOpen: CmOpenItem(); break;
    case cmd::kProperties: CmProperties(); break;
    case cmd::kControlPanel: CmControlPanel(); break;
    case cmd::kUpdate: CmUpdate(); break;
    default: break;
  }
}

void TGroupClient::UpdateCommands() {
  QTreeWidgetItem* selected = tree_->currentItem();
  // The root counts as no item, so Delete and Properties stay off on it.
  const bool item = selected && selected != RootItem();
  auto set = [&](int id, bool on) {
    // Ids without a registered action are skipped.
    if (auto it = actions_.find(id); it != actions_.end() && it->second) it->second->setEnabled(on);
  };
  set(cmd::kConnect, true);
  set(cmd::kNewGroup, true);
  set(cmd::kControlPanel, true);
  set(cmd::kUpdate, true);
  set(cmd::kDisconnect, IsRemote());
  // The service's catalogs are not deleted through the manager, nor this machine's while a
  // service is administered.
  set(cmd::kDelete, item && !IsRemote());
  set(cmd::kProperties, item);
  set(cmd::kOpen, selected && selected->childCount() > 0);
}

void TGroupClient::AddPlaceholder(QTreeWidgetItem* item) const {
  // Added only to a childless item, so an item gets at most one placeholder.
  if (item->childCount() == 0) item->addChild(new GroupItem(kPlaceholder, nullptr));
}

bool TGroupClient::IsUnread(QTreeWidgetItem* item) const {
  if (!item || item->childCount() == 0) return false;
  QTreeWidgetItem* first = item->child(0);
  return first->text(0).isEmpty() || first->text(0).startsWith(QLatin1Char('~'));
}

void TGroupClient::RefreshTree() {
  // The signals that clear() and the rebuild emit are ignored by EvSelChanged and EvExpanding
  // while refreshing_ is set.
  refreshing_ = true;
  // clear() deletes every item, so both pointers are dropped before it.
  remembered_ = nullptr;
  shown_ = nullptr;
  pane_->SetPaneDialog(nullptr);
  {
    ui::WaitCursor wait;
    tree_->setEnabled(false);
    tree_->clear();
    tree_->setEnabled(true);
  }
  admin::AdminChannel* channel = admin::AdminSocket();
  const std::string rootText = channel ? "<" + channel->Host() + ">" : "<local>";
  if (QWidget* frame = window()) frame->setWindowTitle(ui::Str(kStrManager).arg(ui::PlainText(rootText)));
  auto rootRecord = std::make_shared<GroupRecord>();
  rootRecord->sizeLimitKb = 5000;
  rootRecord->expiryDays = static_cast<int32_t>(Settings()->ExpirationTime);
  auto* root = new GroupItem(ui::PlainText(rootText), rootRecord);
  root->SetImage(2);
  tree_->addTopLevelItem(root);
  AddPlaceholder(root);
  refreshing_ = false;
  // false means SessionLost has scheduled a new rebuild, so this root is left alone.
  if (!FillItem(root)) return;  // the session was lost; a local tree replaced this one
  root->setExpanded(true);
  tree_->setCurrentItem(root);
  UpdateCommands();
}

bool TGroupClient::FillItem(GroupItem* item) {
  if (!IsUnread(item)) return true;
  // Removes the placeholder first, or IsUnread would keep reporting the item as unread.
  delete item->takeChild(0);
  const bool top = item == RootItem();
  // The root's children are asked for under an empty name.
  const std::string name = top ? std::string() : GroupNameOfNode(item, false);
  std::vector<GroupChild> children;
  SourceResult result;
  {
    ui::WaitCursor wait;
    result = Source().Children(name, *item->record, children);
  }
  if (result == SourceResult::kLost) {
    SessionLost();
    return false;
  }
  QList<QTreeWidgetItem*> added;
  added.reserve(static_cast<qsizetype>(children.size()));
  // Children already present were made by SaveGroupRecord. FindGroupNode returns item itself when
  // no child has the name, so only new names are added and none twice.
  const bool check = item->childCount() > 0;  // items made by a save before this fill
  for (auto& child : children) {
    if (check && FindGroupNode(item, child.text) != item) continue;
    auto* node = new GroupItem(ui::PlainText(child.text), std::make_shared<GroupRecord>(std::move(child.record)));
    node->SetImage(ImageOf(*node->record));
    // A child with groups below it shows its expand button until it is read.
    if (child.deeper) node->addChild(new GroupItem(kPlaceholder, nullptr));
    added.append(node);
  }
  item->addChildren(added);
  item->sortChildren(0, Qt::AscendingOrder);
  return true;
}

void TGroupClient::EvExpanding(QTreeWidgetItem* item) {
  if (refreshing_ || !IsUnread(item)) return;
  // On a lost session the tree is about to be rebuilt, so the commands are not updated here.
  if (!FillItem(AsGroup(item))) return;
  UpdateCommands();
}

// Joins the texts from the item up to the root, leaving out the root's own text. For example, alt
// then binaries gives "alt.binaries", and with setSuffix on a set, "alt.binaries.*".
std::string TGroupClient::GroupNameOfNode(QTreeWidgetItem* item, bool setSuffix) const {
  std::string name;
  QTreeWidgetItem* start = item;
  for (; item && item->parent(); item = item->parent()) {
    const std::string part = item->text(0).toStdString();
    name = name.empty() ? part : part + "." + name;
  }
  if (setSuffix && start && AsGroup(start)->record && !(AsGroup(start)->record->flags & groupflags::kNewsgroup)) {
    name += name.empty() ? "*" : ".*";
  }
  return name;
}

// Follows the dotted name case-insensitively, skipping placeholders, and returns the deepest node
// that exists. For example, "alt.x" where only alt exists returns the alt node. A missing first
// part returns start.
GroupItem* TGroupClient::FindGroupNode(GroupItem* start, std::string_view name) const {
  if (!start) return nullptr;
  const size_t dot = name.find('.');
  const std::string_view first = name.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (int i = 0; i < start->childCount(); ++i) {
    auto* child = AsGroup(start->child(i));
    if (!child->record || !EqualsNoCase(child->text(0).toStdString(), first)) continue;
    return rest.empty() ? child : FindGroupNode(child, rest);
  }
  return start;
}

// Returns the deepest existing node on the path, reading each level on the way. Returns null on a
// lost session.
GroupItem* TGroupClient::ExpandPath(std::string_view name) {
  GroupItem* item = RootItem();
  std::string_view rest = name;
  while (item) {
    // Each level is read before it is searched.
    if (!FillItem(item)) return nullptr;
    const size_t dot = rest.find('.');
    GroupItem* next = FindGroupNode(item, rest.substr(0, dot));
    if (next == item) return item;
    item = next;
    if (dot == std::string_view::npos) return item;
    rest = rest.substr(dot + 1);
  }
  return nullptr;
}

GroupItem* TGroupClient::SaveGroupRecord(const GroupRecord& record, bool withSubgroups) {
  // A group the tree did not show yet is revealed once stored, even where its level was read
  // from the catalog that now holds it.
  GroupItem* before = FindGroupNode(RootItem(), record.name);
  // shownBefore holds only when the exact group already had its own node, not just an ancestor.
  const bool shownBefore = before && EqualsNoCase(GroupNameOfNode(before, false), record.name);
  SourceResult result;
  {
    ui::WaitCursor wait;
    result = Source().Store(record, withSubgroups);
  }
  if (result == SourceResult::kLost) {
    SessionLost();
    return nullptr;
  }
  if (result == SourceResult::kRefused) {
    ui::Services().MessageBox(kStrStoreRefused, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::PlainText(record.name)});
    return nullptr;
  }
  GroupItem* found = ExpandPath(record.name);
  if (!found) return nullptr;
  if (EqualsNoCase(GroupNameOfNode(found, false), record.name)) {
    // Skips the copy when the record is the node's own.
    if (found->record.get() != &record) *found->record = record;
    found->SetImage(ImageOf(record));
    // Mirrors the inherited fields onto the subgroups already loaded into the tree.
    if (withSubgroups) CopyToSubgroups(found, record);
    if (!shownBefore) Reveal(found);
    return found;
  }
  // The missing levels: sets that exist only in the tree, then the group itself.
  std::string path = GroupNameOfNode(found, false);
  // The part of the name below the deepest existing node. For example, with "alt" found and the
  // name "alt.x.y", rest is "x.y". This adds a set "x", made by SetRecord for "alt.x" with its
  // description cleared, and then the newsgroup "y".
  std::string_view rest = std::string_view(record.name).substr(path.empty() ? 0 : path.size() + 1);
  GroupItem* current = found;
  while (!rest.empty()) {
    while (rest.starts_with('.')) rest.remove_prefix(1);
    const size_t dot = rest.find('.');
    const std::string part(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    path = path.empty() ? part : path + "." + part;
    auto copy = std::make_shared<GroupRecord>(record);
    if (!rest.empty()) {
      *copy = SetRecord(record, path);
      copy->description.clear();
    } else {
      copy->flags |= groupflags::kNewsgroup;
    }
    auto* node = new GroupItem(ui::PlainText(part), copy);
    node->SetImage(ImageOf(*copy));
    current->addChild(node);
    current->sortChildren(0, Qt::AscendingOrder);
    current->setExpanded(true);
    current = node;
  }
  Reveal(current);
  return current;
}

void TGroupClient::Reveal(QTreeWidgetItem* item) {
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
  tree_->scrollToItem(item);
}

void TGroupClient::CopyToSubgroups(QTreeWidgetItem* item, const GroupRecord& record) {
  for (int i = 0; i < item->childCount(); ++i) {
    auto* child = AsGroup(item->child(i));
    if (!child->record) continue;
    child->record->sizeLimitKb = record.sizeLimitKb;
    child->record->expiryDays = record.expiryDays;
    child->record->mailAddress = record.mailAddress;
    // Copies only the kInherited bit; the child's other flag bits are kept.
    child->record->flags = (child->record->flags & ~groupflags::kInherited) | (record.flags & groupflags::kInherited);
    CopyToSubgroups(child, record);
  }
}

GroupItem* TGroupClient::TakeItem(bool) {
  // remembered_ is used by one command only, and placeholders are never returned.
  GroupItem* item = remembered_ ? remembered_ : AsGroup(tree_->currentItem());
  remembered_ = nullptr;
  return item && item->record ? item : nullptr;
}

void TGroupClient::CmOpenItem() {
  if (GroupItem* item = TakeItem(true)) item->setExpanded(true);
}

void TGroupClient::CmProperties() {
  // Selecting the item shows it in the pane through EvSelChanged.
  if (GroupItem* item = TakeItem(true)) tree_->setCurrentItem(item);
}

void TGroupClient::CmNewGroup() {
  GroupItem* selected = AsGroup(tree_->currentItem());
  GroupRecord record;
  // Seeds the new group's name with the selected node's name. The root gives an empty name.
  if (selected && selected->record) record.name = GroupNameOfNode(selected, false);
  NewGroupDlg dialog(this, *this, record);
  ui::Services().RunDialog(dialog);
  UpdateCommands();
}

void TGroupClient::CmDeleteGroup() {
  GroupItem* item = TakeItem(true);
  // Checked again because the context menu can reach this command too.
  if (!item || item == RootItem() || IsRemote()) return;
  if (ui::Services().MessageBox(kStrDeleteAsk, kStrDeleteCaption, ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2) !=
      ui::kIdYes) {
    return;
  }
  const std::string name = GroupNameOfNode(item, false);
  auto removeItem = [&] {
    // When the pane shows the item or one of its descendants, the pane is cleared before the
    // delete so it keeps no pointer into deleted items.
    for (QTreeWidgetItem* p = shown_; p; p = p->parent()) {
      if (p != item) continue;
      shown_ = nullptr;
      pane_->SetPaneDialog(nullptr);
      break;
    }
    delete item;
  };
  auto failed = [&] {
    ui::Services().MessageBox(kStrDeleteFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation, {ui::PlainText(name)});
  };
  // Every node carries a placeholder until its level is read: read it, so that only real
  // subgroups bring the subgroup question.
  if (!FillItem(item)) return;
  if (item->childCount() > 0) {
    const int answer = ui::Services().MessageBox(kStrDeleteSubgroups, kStrDeleteCaption,
                                                 ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
    if (answer == ui::kIdYes) {
      if (Source().Delete(name, true) != SourceResult::kDone) return failed();
      removeItem();
    } else if (item->record->flags & groupflags::kNewsgroup) {
      // Keeps the subgroups and stores the node as a set instead of a newsgroup.
      GroupRecord set = *item->record;
      set.flags &= ~groupflags::kNewsgroup;
      // The pane shows the stored type, or its next save would make the set a newsgroup again.
      if (SaveGroupRecord(set, false) == item && shown_ == item) {
        pane_->SetPaneDialog(new TGroupPaneDlg(*this, item->record, false));
      }
    } else {
      // A set's own record only; its subgroups stay and come back at the next fill.
      Source().Delete(name, false);
      removeItem();
    }
  } else {
    if (Source().Delete(name, false) != SourceResult::kDone) return failed();
    removeItem();
  }
  UpdateCommands();
}

void TGroupClient::EvSelChanged(QTreeWidgetItem* current) {
  UpdateCommands();
  if (refreshing_) return;
  auto* item = AsGroup(current);
  // Placeholders and reselecting the shown item change nothing.
  if (!item || !item->record || item == shown_) return;
  // On Cancel, shown_ and the pane keep the old record while the tree's current item has moved.
  if (!CanLeavePane()) return;  // the old record stays in the pane
  shown_ = item;
  pane_->SetPaneDialog(new TGroupPaneDlg(*this, item->record, item == RootItem()));
  tree_->setFocus();
}

bool TGroupClient::CanLeavePane() {
  TPaneDialog* dialog = pane_->PaneDialog();
  if (!dialog || !dialog->IsModified()) return true;
  const int answer = ui::Services().MessageBox(kStrSaveAsk, kStrSaveCaption, ui::kMbYesNoCancel | ui::kMbIconQuestion);
  // Yes leaves only if the save succeeds, No discards the edits, and Cancel stays.
  if (answer == ui::kIdYes) return dialog->Save();
  return answer == ui::kIdNo;
}

void TGroupClient::EvRightClick(const QPoint& at) {
  QTreeWidgetItem* item = tree_->itemAt(at);
  // A click on empty space or on a placeholder leaves remembered_ null.
  remembered_ = item && AsGroup(item)->record ? AsGroup(item) : nullptr;
  QMenu menu(this);
  const bool some = remembered_ && remembered_ != RootItem();
  menu.addAction("&Open", this, [this] { CmOpenItem(); })->setEnabled(remembered_ && remembered_->childCount() > 0);
  menu.addSeparator();
  menu.addAction("&New Newsgroup", this, [this] { CmNewGroup(); });
  menu.addAction("&Delete", this, [this] { CmDeleteGroup(); })->setEnabled(some && !IsRemote());
  menu.addSeparator();
  menu.addAction("&Properties", this, [this] { CmProperties(); })->setEnabled(some);
  menu.exec(tree_->viewport()->mapToGlobal(at));
}

void TGroupClient::CmConnect() {
  admin::ConnectFields buffers{Settings()->RemoteServer, Settings()->RemoteLogin, Settings()->RemotePass,
                               Settings()->RemotePass, std::to_string(RemotePort())};
  admin::TConnectDlg dialog(this, buffers);
  if (ui::Services().RunDialog(dialog) != ui::kIdOk) return;
  ui::WaitCursor wait;
  int port = admin::PortNumber(buffers.port);
  // A port that does not parse, or is not above 0, falls back to 119.
  if (port <= 0) port = 119;
  ServiceSettings settings = *Settings();
  settings.RemoteServer = buffers.host;
  settings.RemoteLogin = buffers.login;
  // Stores buffers.remembered, not the password typed for this connection.
  settings.RemotePass = buffers.remembered;
  ReplaceSettings(settings);
  // The settings are written before the attempt, so a failed connection still keeps the host and
  // login entered.
  WriteRemoteParameters();
  // The remote port is kept apart from this machine's own port.
  RegistryKey key;
  if (key.Create(Hive::kLocalMachine, kParametersKey)) key.SetDword("RemotePort", static_cast<uint32_t>(port));

  auto result = admin::SocketAdminChannel::Connect(buffers.host, port, buffers.login, buffers.password);
  if (!result.channel) {
    ui::Services().MessageBox(kStrConnectFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::PlainText(buffers.host), ui::Str(ConnectReason(result.errorId))});
    return;
  }
  // If the user cancels over unsaved edits, the new channel is closed and the previous session
  // stays.
  if (!CanLeavePane()) {
    result.channel->Disconnect();
    return;
  }
  admin::SetAdminSocket(std::move(result.channel));
  // The user cache belonged to the previous source.
  users_.clear();
  usersLoaded_ = false;
  RefreshTree();
}

void TGroupClient::CmDisconnect() {
  if (!IsRemote()) return;
  ui::WaitCursor wait;
  admin::SetAdminSocket(nullptr);
  remote_.reset();
  users_.clear();
  usersLoaded_ = false;
  RefreshTree();
}

void TGroupClient::SessionLost() {
  admin::SetAdminSocket(nullptr);
  users_.clear();
  usersLoaded_ = false;
  // Not from inside the tree's own signal: the item being filled is deleted by the rebuild.
  QTimer::singleShot(0, this, [this] {
    remote_.reset();
    RefreshTree();
  });
}

const std::vector<UserRecord>& TGroupClient::Users() {
  // Loads once per source; a connect, a disconnect or a lost session clears the flag.
  if (!usersLoaded_) {
    users_ = Source().LoadUsers();
    usersLoaded_ = true;
  }
  return users_;
}

int TGroupClient::UserKind(const UserRecord& user) {
  // kNtSecurity takes precedence over kGroup: 2, then 1, else 0.
  if (user.flags & userflags::kNtSecurity) return 2;
  if (user.flags & userflags::kGroup) return 1;
  return 0;
}

bool TGroupClient::ApplyGroupPermissions(const std::string& group,
                                         const std::optional<std::vector<std::string>>& permitted) {
  // Plans first, so nothing is stored when any user's list would overflow.
  auto changes = PlanGroupPermissions(group, permitted);
  return changes && StoreGroupPermissions(*changes);
}

std::optional<TGroupClient::PermissionChanges> TGroupClient::PlanGroupPermissions(
    const std::string& group, const std::optional<std::vector<std::string>>& permitted) {
  PermissionChanges changes;
  // Remote users are left unchanged: the plan is empty.
  if (IsRemote()) return changes;
  Users();
  for (size_t i = 0; i < users_.size(); ++i) {
    const UserRecord& user = users_[i];
    // A missing list means every user. Otherwise names match case-insensitively.
    bool want = !permitted;
    if (permitted) {
      for (const auto& name : *permitted) want = want || EqualsNoCase(name, user.name);
    }
    auto list = ApplyPermission(user.accessList, group, want);
    if (!list) {
      ui::Services().MessageBox(kStrAccessTooLong, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                                {ui::PlainText(user.name)});
      return std::nullopt;
    }
    // Records only the users whose list changes, by index into users_.
    if (*list != user.accessList) changes.emplace_back(i, std::move(*list));
  }
  return changes;
}

bool TGroupClient::StoreGroupPermissions(const PermissionChanges& changes) {
  bool all = true;
  for (const auto& [index, list] : changes) {
    // An index past the end of a users_ list that has since changed is skipped.
    if (index >= users_.size()) continue;
    UserRecord changed = users_[index];
    changed.accessList = list;
    if (Source().StoreAccessList(changed) == SourceResult::kDone) {
      // The cache takes the new list only after a successful store. A failure is reported and the
      // loop goes on with the other users.
      users_[index].accessList = list;
      continue;
    }
    all = false;
    ui::Services().MessageBox(kStrAccessStoreFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::PlainText(changed.name)});
  }
  return all;
}

bool TGroupClient::CanClose() {
  if (appletDepth_ > 0) {
    // The sheet's loop runs on our stack: close it and finish once CPlApplet has returned.
    closePending_ = true;
    // Closing the sheet lets RunApplet return. CmControlPanel then sees closePending_ and calls
    // onDeferredClose.
    CloseApplet();
    return false;
  }
  if (!CanLeavePane()) return false;
  if (IsRemote()) {
    // Drops the remote session before the window closes.
    admin::SetAdminSocket(nullptr);
    remote_.reset();
  }
  return true;
}

void TGroupClient::CloseApplet() {
  // Does nothing when no sheet is open.
  if (QWidget* sheet = FindAppletSheet(appletModule_)) sheet->close();
}

void TGroupClient::CmControlPanel() {
  if (appletDepth_ > 0) {
    // The sheet is open already: bring it to the front.
    if (QWidget* sheet = FindAppletSheet(appletModule_)) {
      if (sheet->isMinimized()) sheet->showNormal();
      sheet->raise();
      sheet->activateWindow();
    }
    return;
  }
  std::string error;
  void* module = LoadApplet(appletPath_, error);
  if (!module) {
    ui::Services().MessageBox(kStrAppletMissing, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::QText(appletPath_), ui::PlainText(error)});
    return;
  }
  appletModule_ = module;
  // RunApplet blocks while the sheet is open. The depth marks that time for CanClose and for a
  // second Control Panel command.
  ++appletDepth_;
  RunApplet(module, this);
  --appletDepth_;
  if (closePending_) {
    closePending_ = false;
    // Runs from the event loop, after this call has returned out of the applet.
    if (onDeferredClose) QTimer::singleShot(0, this, onDeferredClose);
  }
}

}  // namespace bvk::groupmgr
