/*
 * Implements the two group sources. The local source reads the top level from the *.cat files in
 * the group path. It reads each deeper level by scanning one catalog from the lower bound of
 * "name." and folding the full names into level entries through LevelCollector. The remote source
 * pages through GETSTREAM replies, cuts each full name down to its level and derives set records,
 * and sends stores as PUTSTREAM requests. Both sources keep the first entry of each level,
 * comparing names without case.
 */
#include "groupmgr/groupsource.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "admindlg/adminchannel.h"
#include "common/adminrecords.h"
#include "common/groupname.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk::groupmgr {

namespace {

// One child per level name below the prefix, in the order the names come.
class LevelCollector {
 public:
  // Appends to the caller's `out` through a reference, so the collector must not outlive that
  // vector; entries keep the order of the Add calls.
  LevelCollector(std::string_view prefix, const GroupRecord& parent, std::vector<GroupChild>& out)
      : prefix_(prefix), parent_(parent), out_(out) {}

  // A group's full name and, when it is that child's own, its record.
  void Add(const GroupRecord& record) {
    const std::string_view name = record.name;
    // Skips the prefix and its dot: for prefix comp and name comp.lang.c, from is 5, the level is
    // lang and deeper is true.
    const size_t from = prefix_.size() + 1;
    const size_t dot = name.find('.', from);
    const std::string level(name.substr(from, dot == std::string_view::npos ? dot : dot - from));
    const bool deeper = dot != std::string_view::npos;
    // The map keys are lowercased levels and hold the index of each level's first entry.
    auto [it, added] = seen_.try_emplace(ToLowerAscii(level), out_.size());
    if (!added) {
      // A later name can only mark an entry as deeper, never undo that; the entry keeps its first
      // record.
      out_[it->second].deeper = out_[it->second].deeper || deeper;
      return;
    }
    if (deeper) {
      // A level first met through a deeper name gets a set record derived from the parent.
      out_.push_back({level, SetRecord(parent_, prefix_ + "." + level), true});
    } else {
      // A group that is the level itself keeps its own record, with deeper false until a subgroup
      // turns up.
      out_.push_back({level, record, false});
    }
  }

 private:
  std::string prefix_;
  const GroupRecord& parent_;
  std::vector<GroupChild>& out_;
  std::map<std::string, size_t> seen_;
};

}  // namespace

// Fields not copied below, such as counters and dates, keep GroupRecord's defaults.
GroupRecord SetRecord(const GroupRecord& parent, std::string name) {
  GroupRecord r;
  r.name = std::move(name);
  r.description = parent.description;
  r.sizeLimitKb = parent.sizeLimitKb;
  r.expiryDays = parent.expiryDays;
  r.mailAddress = parent.mailAddress;
  r.filterRules = parent.filterRules;
  r.flags = parent.flags & ~groupflags::kNewsgroup;
  return r;
}

SourceResult LocalGroupSource::Children(std::string_view name, const GroupRecord& parent,
                                        std::vector<GroupChild>& out) {
  out.clear();
  const std::string groupPath = Settings()->GroupPath;
  if (groupPath.empty()) return SourceResult::kDone;  // no settings: no catalogs, never the working directory
  if (name.empty()) {
    for (const DirEntry& file : ListDirectory(groupPath, "*.cat")) {
      if (file.isDirectory) continue;
      // The hierarchy is the file name without its last extension: comp.cat gives comp.
      const std::string hierarchy = file.name.substr(0, file.name.rfind('.'));
      if (!IsValidGroupName(hierarchy)) continue;
      GroupRecord record;
      UniqueFd fd(::open(JoinPath(groupPath, file.name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      uint8_t bytes[kGroupRecordSize];
      // A catalog whose first record cannot be read, or names another group, is still listed, with
      // a default record.
      if (fd.ok() && catalogfile::Read(fd.fd, 0, bytes) && EqualsNoCase(GroupNameOf(bytes), hierarchy)) {
        record = DecodeGroupRecord(bytes);
      }
      record.name = hierarchy;
      out.push_back({hierarchy, record});
    }
    return SourceResult::kDone;
  }
  // A name without a catalog path, or whose catalog does not open, gives an empty level rather
  // than an error.
  const std::string path = CatalogPath(name);
  if (path.empty()) return SourceResult::kDone;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return SourceResult::kDone;
  // Names below the prefix sort together from their lower bound on.
  const std::string below = std::string(name) + ".";
  const int64_t n = catalogfile::Records(fd.fd);
  LevelCollector levels(name, parent, out);
  uint8_t bytes[kGroupRecordSize];
  // A failed read ends the scan early, keeping what has been collected so far.
  for (int64_t i = catalogfile::LowerBound(fd.fd, n, below); i < n && catalogfile::Read(fd.fd, i, bytes); ++i) {
    const std::string_view stored = GroupNameOf(bytes);
    // Because the names are sorted, the first name outside the prefix ends the range.
    if (!StartsWithNoCase(stored, below)) break;
    // A record named exactly "name." has no level and is skipped.
    if (stored.size() == below.size()) continue;
    levels.Add(DecodeGroupRecord(bytes));
  }
  return SourceResult::kDone;
}

SourceResult LocalGroupSource::Store(const GroupRecord& record, bool withSubgroups) {
  // Invalid names, and a missing group path, are refused before any catalog is touched.
  if (!IsValidGroupName(record.name) || Settings()->GroupPath.empty()) return SourceResult::kRefused;
  return CatalogStoreGroupSettings(record, withSubgroups) ? SourceResult::kDone : SourceResult::kRefused;
}

SourceResult LocalGroupSource::Delete(std::string_view name, bool withSubgroups) {
  if (Settings()->GroupPath.empty()) return SourceResult::kRefused;
  return CatalogDeleteGroup(name, withSubgroups) ? SourceResult::kDone : SourceResult::kRefused;
}

std::vector<UserRecord> LocalGroupSource::LoadUsers() {
  std::vector<UserRecord> users;
  // A failed load gives an empty list, never a partial one.
  if (!LoadUserRecords(users)) users.clear();
  return users;
}

SourceResult LocalGroupSource::StoreAccessList(const UserRecord& user) {
  return StoreUserAccessList(user.name, user.accessList) ? SourceResult::kDone : SourceResult::kRefused;
}

SourceResult RemoteGroupSource::Children(std::string_view name, const GroupRecord&, std::vector<GroupChild>& out) {
  out.clear();
  // The top level is requested as "*".
  const std::string request = name.empty() ? std::string("*") : std::string(name);
  std::map<std::string, bool> seen;
  // index is the page offset sent with each request; every reply supplies the next offset.
  int64_t index = 0;
  for (;;) {
    auto page = channel_.Exchange("GETSTREAM GROUP " + request + "|" + std::to_string(index),
                                  admin::ReplyKind::kGroupPage);
    // The session is lost; out keeps the entries of the pages already read.
    if (!page) return SourceResult::kLost;
    std::vector<GroupListingEntry> entries;
    int64_t next = -1;
    if (!ParseGroupPage(*page, entries, next)) return SourceResult::kRefused;
    for (auto& e : entries) {
      GroupChild child;
      GroupRecord& r = e.record;
      if (name.empty()) {
        // At the top level the full name is the text, and the record is kept as sent.
        child.text = r.name;
      } else {
        // The level comes from the full name, never from the cut level field.
        const std::string below = std::string(name) + ".";
        if (!StartsWithNoCase(r.name, below) || r.name.size() == below.size()) continue;
        const size_t dot = r.name.find('.', below.size());
        child.text = r.name.substr(below.size(), dot == std::string::npos ? dot : dot - below.size());
        // A node for deeper groups carries the first subgroup's record: it becomes the set.
        if (dot != std::string::npos || !(r.flags & groupflags::kNewsgroup)) {
          r = SetRecord(r, std::string(name) + "." + child.text);
        }
      }
      // Remote children never set deeper, so each keeps the default true and gets an expand
      // button; later entries of the same level are skipped.
      if (!seen.emplace(ToLowerAscii(child.text), true).second) continue;
      child.record = std::move(r);
      out.push_back(std::move(child));
    }
    // Stops when there is no next page (-1) or the next offset does not move forward, so a
    // repeated offset cannot loop.
    if (next <= index) break;
    index = next;
  }
  return SourceResult::kDone;
}

SourceResult RemoteGroupSource::Store(const GroupRecord& record, bool withSubgroups) {
  // A record that GroupRequestFields cannot encode is refused without contacting the service.
  auto fields = GroupRequestFields(withSubgroups ? "EDITSUB" : "EDIT", record);
  if (!fields) return SourceResult::kRefused;
  auto reply = channel_.Exchange("PUTSTREAM GROUP " + *fields, admin::ReplyKind::kPiece);
  if (!reply) return SourceResult::kLost;
  // Only a reply that begins with "200" counts as stored.
  return reply->starts_with("200") ? SourceResult::kDone : SourceResult::kRefused;
}

}  // namespace bvk::groupmgr
