#pragma once
// The client window of the manager: the group tree on the left, the property pane on the
// right, and the manager's commands (connect, disconnect, open, properties, new group, delete,
// update, the control panel). The tree is filled one level at a time from the local catalogs
// or through the administration session (remote mode means AdminSocket() is set). Each item
// shares its GroupRecord with the pane that shows it, so a rebuilt tree never leaves the pane
// with a freed record. A session that is lost during an exchange leaves the manager in local
// mode with a rebuilt tree, and nothing of that exchange is written locally.
#include <QPointer>
#include <QSplitter>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/userrecord.h"
#include "groupmgr/groupsource.h"

class QAction;

namespace bvk::groupmgr {

class TPaneControl;
class TPaneDialog;

// Command ids of the menu, tool bar and context menu.
namespace cmd {
constexpr int kDelete = 24340;
constexpr int kProperties = 24343;
constexpr int kConnect = 24344;
constexpr int kDisconnect = 24345;
constexpr int kNewGroup = 24346;
constexpr int kOpen = 24347;
constexpr int kControlPanel = 24370;
constexpr int kUpdate = 51683;
}  // namespace cmd

// A tree item with its record; placeholders ("~") have none.
class GroupItem : public QTreeWidgetItem {
 public:
  GroupItem(const QString& text, std::shared_ptr<GroupRecord> record);
  std::shared_ptr<GroupRecord> record;
  int Image() const;
  void SetImage(int image);
};

class TGroupClient : public QSplitter {
 public:
  explicit TGroupClient(QWidget* parent = nullptr);
  ~TGroupClient() override;

  QTreeWidget* Tree() const { return tree_; }
  TPaneControl* Pane() const { return pane_; }
  GroupItem* RootItem() const;
  bool IsRemote() const;
  // The frame's actions, enabled by the client as its state changes.
  void SetCommand(int id, QAction* action);
  void EvCommand(int id);

  void RefreshTree();
  void CmConnect();
  void CmDisconnect();
  void CmOpenItem();
  void CmProperties();
  void CmUpdate() { RefreshTree(); }
  void CmNewGroup();
  void CmDeleteGroup();
  void CmControlPanel();

  // The item's dotted group name; with the suffix ".*" for a set of newsgroups.
  std::string GroupNameOfNode(QTreeWidgetItem* item, bool setSuffix) const;
  // The deepest item below `start` along the name; `start` when not even the first part matches.
  GroupItem* FindGroupNode(GroupItem* start, std::string_view name) const;
  // Fills the unread levels along the name and returns the deepest item found.
  GroupItem* ExpandPath(std::string_view name);
  // Stores the record and brings the tree up to date; the item of the group, or null when the
  // store was refused (reported) or the session was lost.
  GroupItem* SaveGroupRecord(const GroupRecord& record, bool withSubgroups);

  // The cached users (loaded on first need for the current mode) and their permission for a
  // group; kind 0 user, 1 user group, 2 Unix group.
  const std::vector<UserRecord>& Users();
  static int UserKind(const UserRecord& user);
  // Gives every cached user the permission for the group that the names choose (nullopt:
  // every user) and stores the users whose lists changed. False when a list would not fit
  // (reported; nothing stored) or the session was lost. Nothing happens in remote mode.
  bool ApplyGroupPermissions(const std::string& group, const std::optional<std::vector<std::string>>& permitted);
  // The two halves of ApplyGroupPermissions: the new lists of the users whose list changes
  // (nullopt when one would not fit, reported), and their store, which reports every user whose
  // list could not be stored and then answers false.
  using PermissionChanges = std::vector<std::pair<size_t, std::string>>;
  std::optional<PermissionChanges> PlanGroupPermissions(const std::string& group,
                                                        const std::optional<std::vector<std::string>>& permitted);
  bool StoreGroupPermissions(const PermissionChanges& changes);

  // The pane's "save it ?" question before it is replaced or the manager closes; false: Cancel
  // (or a failed save), keep what is shown.
  bool CanLeavePane();
  // Whether the manager may close now; a close asked for while the applet's sheet runs is
  // deferred until the sheet has closed.
  bool CanClose();
  bool AppletRunning() const { return appletDepth_ > 0; }
  void SetAppletPath(std::string path) { appletPath_ = std::move(path); }
  const std::string& AppletPath() const { return appletPath_; }
  // Called once a deferred close may go on.
  std::function<void()> onDeferredClose;

  // Ends a lost session's remote state: local mode, users emptied, tree rebuilt.
  void SessionLost();

 private:
  GroupSource& Source();
  bool IsUnread(QTreeWidgetItem* item) const;
  // Reads the children of an unread item; false when the session was lost.
  bool FillItem(GroupItem* item);
  void AddPlaceholder(QTreeWidgetItem* item) const;
  void CopyToSubgroups(QTreeWidgetItem* item, const GroupRecord& record);
  // Expands the levels above the item and scrolls it into view.
  void Reveal(QTreeWidgetItem* item);
  GroupItem* TakeItem(bool clearRemembered);
  void EvSelChanged(QTreeWidgetItem* current);
  void EvExpanding(QTreeWidgetItem* item);
  void EvRightClick(const QPoint& at);
  void UpdateCommands();
  void CloseApplet();

  QTreeWidget* tree_;
  TPaneControl* pane_;
  LocalGroupSource local_;
  std::unique_ptr<RemoteGroupSource> remote_;
  std::vector<UserRecord> users_;
  bool usersLoaded_ = false;
  GroupItem* remembered_ = nullptr;
  QTreeWidgetItem* shown_ = nullptr;  // the item whose record the pane shows
  std::map<int, QAction*> actions_;
  std::string appletPath_;
  void* appletModule_ = nullptr;
  int appletDepth_ = 0;
  bool closePending_ = false;
  bool refreshing_ = false;
};

// dirname(/proc/self/exe) + "/libbvkctl.so".
std::string DefaultAppletPath();

}  // namespace bvk::groupmgr
