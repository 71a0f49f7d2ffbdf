// The group catalogs through the administration channel: the listing in pages below a prefix,
// and the store (ADD, EDIT, EDITSUB) and delete (DELETE, DELETESUB) of a group.
#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <vector>

#include "common/adminrecords.h"
#include "common/catalog.h"
#include "common/groupname.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/admin/adminparts.h"

namespace bvk {

namespace {

constexpr size_t kPageLimit = 255;
constexpr size_t kPrefixWidth = 255;
constexpr const char* kListEnd = "|||";

// Collects entries while the page stays below the limit; the first entry always goes in.
class Page {
 public:
  // False once the page is full: the entry was replaced by its continuation.
  bool Add(int64_t index, const std::string& entry) {
    if (!text_.empty() && text_.size() + entry.size() >= kPageLimit) {
      text_ += "~" + std::to_string(index) + "|";
      return false;
    }
    text_ += entry;
    return true;
  }
  std::string Finish() { return text_ + kListEnd; }

 private:
  std::string text_;
};

std::optional<GroupRecord> ReadRecord(int fd, int64_t index) {
  uint8_t bytes[kGroupRecordSize];
  if (!catalogfile::Read(fd, index, bytes)) return std::nullopt;
  return DecodeGroupRecord(bytes);
}

// One entry per catalog file: the hierarchy, with the fields of its own record when the
// catalog begins with it.
std::string TopLevelPage(int64_t start) {
  Page page;
  std::vector<DirEntry> files = ListDirectory(Settings()->GroupPath, "*.cat");
  int64_t index = 0;
  for (const DirEntry& file : files) {
    if (file.isDirectory || file.name.size() <= 4) continue;
    const int64_t at = index++;
    if (at < start) continue;
    std::string hierarchy = file.name.substr(0, file.name.size() - 4);
    if (!IsValidGroupName(hierarchy)) continue;
    GroupRecord record;
    std::string path = JoinPath(Settings()->GroupPath, file.name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.ok()) {
      auto first = ReadRecord(fd.fd, 0);
      if (first && EqualsNoCase(first->name, hierarchy)) record = *first;
    }
    record.name = hierarchy;
    if (!page.Add(at, FormatGroupListingEntry(hierarchy, record))) break;
  }
  return page.Finish();
}

// One entry per name component directly below the prefix: the first record that carries it,
// marked as a hierarchy node when that record lies deeper.
std::string PrefixPage(const std::string& prefix, int64_t start) {
  Page page;
  if (!IsValidGroupName(prefix)) return page.Finish();
  const std::string path = CatalogPath(prefix);
  if (!IsRegularFile(path)) return page.Finish();
  PathLock lock(path, PathLock::kShared);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return page.Finish();
  const std::string below = prefix + ".";
  const int64_t n = catalogfile::Records(fd.fd);
  // The names below the prefix sort together from their lower bound on.
  int64_t index = std::max(start, catalogfile::LowerBound(fd.fd, n, below));
  std::string lastLevel;
  for (; index < n; ++index) {
    auto record = ReadRecord(fd.fd, index);
    if (!record) break;
    const std::string& name = record->name;
    if (!StartsWithNoCase(name, below) || name.size() == below.size()) continue;
    std::string level = name.substr(below.size(), name.find('.', below.size()) - below.size());
    if (!lastLevel.empty() && EqualsNoCase(level, lastLevel)) continue;
    lastLevel = level;
    if (name.size() > below.size() + level.size()) record->flags &= ~groupflags::kNewsgroup;
    if (!page.Add(index, FormatGroupListingEntry(level, *record))) break;
  }
  return page.Finish();
}

Answer Stored(bool ok) { return Answer::Unlogged(ok ? kStoreOkReply : kStoreFailedReply); }

Answer DeleteGroup(const std::vector<std::string_view>& fields, bool withSubgroups) {
  if (fields.size() != 1 || !IsValidGroupName(fields[0])) return Stored(false);
  return Stored(CatalogDeleteGroup(fields[0], withSubgroups));
}

}  // namespace

Answer GetGroup(Session&, std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  size_t bar = text.find('|');
  std::string prefix(text.substr(0, std::min(bar, kPrefixWidth)));
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.pop_back();
  int64_t start = 0;
  if (bar != std::string_view::npos) {
    std::string_view index = text.substr(bar + 1);
    while (!index.empty() && index.front() == ' ') index.remove_prefix(1);
    auto n = RecordNumber(index, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    if (!n) return Answer::Unlogged(kListEnd);  // no page lies that far
    start = std::max<int64_t>(0, *n);
  }
  if (prefix.empty() || prefix == "*") return Answer::Unlogged(TopLevelPage(start));
  return Answer::Unlogged(PrefixPage(prefix, start));
}

Answer PutGroup(Session&, std::string_view text) {
  std::vector<std::string_view> fields = SplitRecordLine(text);
  if (fields.empty()) return Stored(false);
  const std::string action(fields.front());
  fields.erase(fields.begin());
  if (EqualsNoCase(action, "DELETE")) return DeleteGroup(fields, false);
  if (EqualsNoCase(action, "DELETESUB")) return DeleteGroup(fields, true);
  const bool withSubgroups = EqualsNoCase(action, "EDITSUB");
  if (!withSubgroups && !EqualsNoCase(action, "ADD") && !EqualsNoCase(action, "EDIT")) return Stored(false);
  // Empty filter rules may come without their final "|".
  if (fields.size() != kGroupStoreFields && fields.size() != kGroupStoreFields - 1) return Stored(false);
  GroupRecord record;
  if (!ParseGroupFields(fields, record) || !IsValidGroupName(fields[0])) return Stored(false);

  return Stored(CatalogStoreGroupSettings(record, withSubgroups));
}

}  // namespace bvk
