#pragma once
// Where the manager's groups and users come from: the catalogs and users.dat of this machine, or
// a service through the administration session. The tree reads one level at a time (Children),
// stores one group at a time, and in local mode deletes groups and changes access lists.
// A remote exchange that fails ends the session (the channel shows the warning); the source
// then answers kLost and nothing is written locally in its place.
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"
#include "common/userrecord.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::groupmgr {

struct GroupChild {
  std::string text;    // the level name shown in the tree
  GroupRecord record;  // its own record, or a derived one for a set of newsgroups
  bool deeper = true;  // groups may lie below it: the tree gives it an expand button
};

enum class SourceResult { kDone, kRefused, kLost };

class GroupSource {
 public:
  virtual ~GroupSource() = default;
  virtual bool IsRemote() const = 0;
  // The children of a group name ("" for the top level); `parent` is the record of that item,
  // from which the records of sets without their own are derived.
  virtual SourceResult Children(std::string_view name, const GroupRecord& parent,
                                std::vector<GroupChild>& out) = 0;
  virtual SourceResult Store(const GroupRecord& record, bool withSubgroups) = 0;
  // Local mode only: remote answers kRefused.
  virtual SourceResult Delete(std::string_view name, bool withSubgroups) = 0;
  // The users for the permission lists; none in remote mode (the channel carries no lists).
  virtual std::vector<UserRecord> LoadUsers() = 0;
  virtual SourceResult StoreAccessList(const UserRecord& user) = 0;
};

class LocalGroupSource : public GroupSource {
 public:
  bool IsRemote() const override { return false; }
  SourceResult Children(std::string_view name, const GroupRecord& parent, std::vector<GroupChild>& out) override;
  SourceResult Store(const GroupRecord& record, bool withSubgroups) override;
  SourceResult Delete(std::string_view name, bool withSubgroups) override;
  std::vector<UserRecord> LoadUsers() override;
  SourceResult StoreAccessList(const UserRecord& user) override;
};

class RemoteGroupSource : public GroupSource {
 public:
  explicit RemoteGroupSource(admin::AdminChannel& channel) : channel_(channel) {}
  admin::AdminChannel& Channel() const { return channel_; }
  bool IsRemote() const override { return true; }
  SourceResult Children(std::string_view name, const GroupRecord& parent, std::vector<GroupChild>& out) override;
  SourceResult Store(const GroupRecord& record, bool withSubgroups) override;
  SourceResult Delete(std::string_view, bool) override { return SourceResult::kRefused; }
  std::vector<UserRecord> LoadUsers() override { return {}; }
  SourceResult StoreAccessList(const UserRecord&) override { return SourceResult::kRefused; }

 private:
  admin::AdminChannel& channel_;
};

// A derived record of a set of newsgroups: the parent's settings under the name, flag 0x1
// clear, no counters or dates.
GroupRecord SetRecord(const GroupRecord& parent, std::string name);

}  // namespace bvk::groupmgr
