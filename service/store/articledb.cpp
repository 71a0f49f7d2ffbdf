#include "service/store/articledb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "common/catalogcache.h"
#include "common/clampedcount.h"
#include "common/groupname.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/overviewfile.h"
#include "service/store/groupcache.h"
#include "service/store/listturn.h"

namespace bvk {

bool FindGroup(std::string_view group, GroupRecord& record, bool withStatistics) {
  record = GroupRecord{};
  std::string path = CatalogPath(group);
  if (path.empty()) return false;
  // From memory while the catalog is as it was read (the writers in place tell the cache).
  bool catalogEmpty = true;
  if (!CachedCatalogRecord(path, group, record, &catalogEmpty)) {
    record = GroupRecord{};
    if (!catalogEmpty) record.low = 1;
    return false;
  }
  if (withStatistics) {
    // The list's ends and length: it is in number order.
    GroupList list = OpenGroupList(group);
    if (list.Exists()) {
      record.low = list.Low();
      record.high = list.High();
      record.count = ClampedCount(list.Count());
    }
  }
  return true;
}

CatalogWrite WriteCatalogGroup(std::string_view group, const GroupRecord& record,
                               bool subgroupsOnly) {
  std::string path = CatalogPath(group);
  if (path.empty()) return CatalogWrite::kRefused;
  auto enc = EncodeGroupRecord(record);
  auto result = [](bool ok) { return ok ? CatalogWrite::kWritten : CatalogWrite::kFailed; };
  PathLock lock(path);
  if (!PathExists(path)) {
    if (subgroupsOnly) return CatalogWrite::kRefused;
    MakeDirectories(DirName(path));
    UniqueFd fd(OpenOwned(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    return result(fd.fd >= 0 && catalogfile::InsertAt(fd.fd, 0, 0, enc.data()));
  }
  UniqueFd fd(OpenNoFollow(path, O_RDWR));
  if (fd.fd < 0) return CatalogWrite::kFailed;
  int64_t n = catalogfile::Records(fd.fd);
  int64_t at = n > 0 ? catalogfile::Find(fd.fd, group) : -1;
  if (at >= 0) return result(catalogfile::Write(fd.fd, at, enc.data()));
  if (subgroupsOnly) {
    // A parent group anywhere in the catalog permits the new group, wherever the search landed.
    bool parent = false;
    for (size_t dot = group.find('.'); dot != std::string_view::npos && !parent;
         dot = group.find('.', dot + 1)) {
      parent = catalogfile::Find(fd.fd, group.substr(0, dot)) >= 0;
    }
    if (!parent) return CatalogWrite::kRefused;
  }
  return result(
      catalogfile::InsertAt(fd.fd, n, catalogfile::LowerBound(fd.fd, n, group), enc.data()));
}

bool UpdateCatalogGroup(std::string_view group, const GroupRecord& record, bool subgroupsOnly) {
  return WriteCatalogGroup(group, record, subgroupsOnly) == CatalogWrite::kWritten;
}

bool RebuildGroupIndex(std::string_view group, GroupRecord& record) {
  return RebuildGroupIndex(group, record, {});
}

void RemoveEmptyGroupDirectories(std::string_view group) {
  const std::string news = Settings()->NewsPath;
  for (std::string d = GroupDirectoryPath(group); d.size() > news.size() && ::rmdir(d.c_str()) == 0;
       d = DirName(d)) {
  }
}

bool RebuildGroupIndex(std::string_view group, GroupRecord& record,
                       const std::vector<std::string>& leaving) {
  record.low = record.high = record.count = record.bytes = 0;
  std::string dir = GroupDirectoryPath(group);
  std::string datPath = GroupDatPath(group);
  if (dir.empty()) return false;
  PathLock lock(datPath);
  std::vector<ArticleRecord> found;
  std::vector<DirEntry> files = ListDirectory(dir, "*.in");
  SortArticleFiles(files);
  for (const DirEntry& e : files) {
    if (e.isDirectory || std::binary_search(leaving.begin(), leaving.end(), e.name)) continue;
    std::string file = JoinPath(dir, e.name);
    HeaderRecord h;
    if (!ParseArticleHeader(file, h)) continue;
    ArticleRecord a;
    a.messageId = h.MessageId;
    a.fileName = e.name;
    a.body = h.BodyLength;
    a.number = ArticleNumberOfFile(e.name);
    DosDateTime dt = ToDosDateTime(LocalTime(static_cast<std::time_t>(e.modified)));
    a.date = dt.date;
    a.time = dt.time;
    record.low = record.count == 0 ? a.number : std::min(record.low, a.number);
    record.high = record.count == 0 ? a.number : std::max(record.high, a.number);
    record.lastNumber = std::max(record.lastNumber, record.high);
    ++record.count;
    AddClamped(record.bytes, static_cast<int64_t>(e.size));
    found.push_back(std::move(a));
  }
  // A store of this process appends its record after its text is written. A number that still
  // has its turn is counted (the store counted it when it took the number) but left for the
  // store to list, unless the list holds it already (appended, the turn not yet let go): listed
  // here as well, it would be listed twice. It is counted also when its text was not found (its
  // file not made or not written yet): the store lists it later, and the count must hold it then.
  // Taken after the files were read: a text read above was written after its number's turn was
  // taken, and the turn is let go only once the record is appended (under the list's lock, held
  // here) or the file removed.
  std::vector<int32_t> waiting;
  if (const std::vector<TurnedNumber> turns = TurnsOf(group); !turns.empty()) {
    std::vector<ArticleRecord> listed;
    ReadArticleRecords(group, listed);
    std::vector<int32_t> listedNumbers, foundNumbers;
    for (const ArticleRecord& r : listed) listedNumbers.push_back(r.number);
    for (const ArticleRecord& a : found) foundNumbers.push_back(a.number);
    std::sort(listedNumbers.begin(), listedNumbers.end());
    std::sort(foundNumbers.begin(), foundNumbers.end());
    for (const TurnedNumber& t : turns) {
      if (std::binary_search(listedNumbers.begin(), listedNumbers.end(), t.number)) continue;
      waiting.push_back(t.number);
      if (std::binary_search(foundNumbers.begin(), foundNumbers.end(), t.number)) continue;
      record.low = record.count == 0 ? t.number : std::min(record.low, t.number);
      record.high = record.count == 0 ? t.number : std::max(record.high, t.number);
      record.lastNumber = std::max(record.lastNumber, record.high);
      ++record.count;
      AddClamped(record.bytes, t.size);
    }
  }
  std::string content;
  for (const ArticleRecord& a : found) {
    if (std::binary_search(waiting.begin(), waiting.end(), a.number)) continue;
    auto enc = EncodeArticleRecord(a);
    content.append(reinterpret_cast<const char*>(enc.data()), enc.size());
  }
  // A list without records is no list (a reader would take its empty range for the group's).
  if (content.empty()) {
    ::unlink(datPath.c_str());
  } else if (!WriteGroupList(datPath, content)) {
    return false;
  }
  BuildOverviewFiles(group);
  if (record.count == 0) {
    ::unlink(datPath.c_str());
    // The lock file would keep the emptied directory alive.
    RemoveLockFile(datPath);
    RemoveEmptyGroupDirectories(group);
  }
  return true;
}

bool IsArticleInGroup(std::string_view messageId, std::string& group, bool fallBack) {
  std::vector<IndexRecord> filed;  // one lookup for all of the id's groups
  IndexFindAll(messageId, "index.dat", filed);
  if (filed.empty()) return false;
  for (const IndexRecord& r : filed) {
    if (EqualsNoCase(r.group, group)) return true;
  }
  if (!fallBack) return false;
  group = filed.front().group;
  return true;
}

int OpenArticleFile(std::string_view group, std::string_view fileName) {
  std::string dir = GroupDirectoryPath(group);
  if (dir.empty() || !IsPlainFileName(fileName)) return -1;
  return ::open(JoinPath(dir, fileName).c_str(), O_RDONLY | O_CLOEXEC);
}


}  // namespace bvk
