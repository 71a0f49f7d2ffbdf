#include "service/store/articlerecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/groupname.h"
#include "common/keptfile.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/recordlayout.h"
#include "common/recordslots.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/store/groupcache.h"
#include "service/store/grouplist.h"
#include "service/store/overviewfile.h"
#include "service/store/runindexes.h"

namespace bvk {

namespace {

const RecordLayout<ArticleRecord>& Layout() {
  using A = ArticleRecord;
  static const RecordLayout<A> layout(kArticleRecordSize, {
                                                              {&A::number, 0, 4},
                                                              {&A::messageId, 4, 128},
                                                              {&A::fileName, 132, 32},
                                                              {&A::body, 164, 4},
                                                              {&A::date, 168, 2},
                                                              {&A::time, 170, 2},
                                                          });
  return layout;
}

// The lists appended to lately stay open, so that a store that files one article after another
// costs no open and close of its group's list, and, while nobody else wrote it, no look at it.
constexpr size_t kKeptLists = 64;
KeptFiles& KeptLists() {
  static KeptFiles* lists = new KeptFiles(kKeptLists);
  return *lists;
}

}  // namespace

std::vector<uint8_t> EncodeArticleRecord(const ArticleRecord& record) { return Layout().Encode(record); }

ArticleRecord DecodeArticleRecord(const uint8_t* bytes) { return Layout().Decode(bytes); }

std::string GroupDirectoryPath(std::string_view group) {
  if (!IsValidGroupName(group)) return {};
  return JoinPath(Settings()->NewsPath, GroupDirectory(group));
}

std::string GroupDatPath(std::string_view group) {
  std::string dir = GroupDirectoryPath(group);
  return dir.empty() ? dir : JoinPath(dir, "group.dat");
}

bool WriteGroupList(const std::string& path, std::string_view content) {
  return WriteFileAtomic(path, content, kGroupFileMode);
}

std::string ArticleFileName(int32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.in", static_cast<unsigned>(number));
  return name;
}

bool IsArticleFileNameOf(std::string_view fileName, int32_t number) {
  if (fileName.size() != 11 || fileName.substr(8) != ".in") return false;
  auto value = static_cast<uint32_t>(number);
  for (int i = 7; i >= 0; --i, value >>= 4) {
    if (fileName[static_cast<size_t>(i)] != "0123456789abcdef"[value & 0xf]) return false;
  }
  return true;
}

int32_t ArticleNumberOfFile(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  std::string stem(fileName.substr(0, std::min<size_t>(dot, 8)));
  return static_cast<int32_t>(std::strtoul(stem.c_str(), nullptr, 16));
}

void SortArticleFiles(std::vector<DirEntry>& files) {
  std::stable_sort(files.begin(), files.end(), [](const DirEntry& a, const DirEntry& b) {
    return ArticleNumberOfFile(a.name) < ArticleNumberOfFile(b.name);
  });
}

namespace {

constexpr int64_t kBodyOffset = 164;  // of the body indicator in a record

std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The list with `record` at its place by number (after its equals), written anew; the whole records
// of `fd` are the list as it is.
bool InsertInOrder(const std::string& path, int fd, const std::vector<uint8_t>& record) {
  GroupList list = GroupList::OfFile(std::make_shared<UniqueFd>(::dup(fd)));
  const int32_t number = NumberOfRecordBytes(record.data());
  int64_t at = list.Count();
  if (number < list.High()) {
    auto above = list.FirstAtLeast(number == INT32_MAX ? number : number + 1);
    if (!above) return false;
    at = above->index;
  }
  auto bytes = ReadWholeFile(path);
  if (!bytes) return false;
  std::string content = bytes->substr(0, static_cast<size_t>(list.Count()) * kArticleRecordSize);
  content.insert(static_cast<size_t>(at) * kArticleRecordSize, AsText(record));
  return WriteGroupList(path, content);
}

}  // namespace

bool AppendArticleRecord(std::string_view group, const ArticleRecord& record,
                         const std::string* overviewEntry) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  const PreparedOverviewEntry entry = PrepareOverviewEntry(group, record, overviewEntry);
  PathLock lock(path);
  auto enc = EncodeArticleRecord(record);
  const KeptFiles::Use list = KeptLists().Open(path);
  if (!list.file) {
    // The group's first article: its list appears with the record in it. An empty list, seen by
    // a reader, would give the group the range of no articles while the catalog counts this one.
    if (errno != ENOENT || !WriteGroupList(path, AsText(enc))) return false;
    OverviewRecordAppended(group, record, 0);
    return true;
  }
  const off_t n = list.file->state.size / static_cast<off_t>(kArticleRecordSize);
  uint8_t last[kArticleRecordSize];
  if (n > 0) {
    // The last append's record, while the list is as it left it.
    auto held = list.file->records.find(n - 1);
    if (held != list.file->records.end() && held->second.size() == sizeof last) {
      std::copy(held->second.begin(), held->second.end(), last);
    } else if (::pread(list.file->fd.fd, last, sizeof last, (n - 1) * static_cast<off_t>(kArticleRecordSize)) !=
               static_cast<ssize_t>(sizeof last)) {
      KeptLists().Forget(path);
      return false;
    }
    if (NumberOfRecordBytes(last) >= record.number) {
      // Readers find numbers by a search of the file: it stays in number order.
      KeptLists().Forget(path);
      if (!InsertInOrder(path, list.file->fd.fd, enc)) return false;
      // A new list: the side files of the one it replaced are made anew for it.
      RequestOverviewRebuild(group);
      return true;
    }
  }
  if (!recordslots::Append(list.file->fd.fd, kArticleRecordSize, n, enc.data())) {
    KeptLists().Forget(path);
    return false;
  }
  list.file->state.size = (n + 1) * static_cast<off_t>(kArticleRecordSize);
  list.file->records.clear();
  list.file->records[n] = std::move(enc);
  KeptLists().Noted(path, list.file);
  OverviewRecordAppended(group, record, n, list.file->fd.fd, &entry, &list.file->beside);
  return true;
}

bool RemoveArticleRecord(std::string_view group, int32_t number) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  PathLock lock(path);
  auto fd = std::make_shared<UniqueFd>(OpenNoFollow(path, O_RDWR));
  if (!fd->ok()) return false;
  GroupList list = GroupList::OfFile(fd);
  auto found = list.FirstAtLeast(number);
  if (!found || found->record.number != number) return false;
  const int64_t n = list.Count();
  // A group without articles has no list: the last record goes with the file, which is never left
  // empty for a reader to find.
  if (n == 1) {
    if (::unlink(path.c_str()) != 0) return false;
    OverviewRecordRemoved(group, 0);
    return true;
  }
  // The last one (the usual case: the store just appended it) goes by a cut, which readers see as
  // a list one shorter; any other by a new file, so that no reader finds records shifting.
  if (found->index == n - 1) {
    if (::ftruncate(fd->fd, static_cast<off_t>((n - 1) * int64_t{kArticleRecordSize})) != 0) return false;
    OverviewRecordRemoved(group, n - 1);
    return true;
  }
  auto bytes = ReadWholeFile(path);
  if (bytes) {
    std::string content = bytes->substr(0, static_cast<size_t>(n) * kArticleRecordSize);
    content.erase(static_cast<size_t>(found->index) * kArticleRecordSize, kArticleRecordSize);
    if (WriteGroupList(path, content)) {
      // The side files belong to the list replaced: they are made anew for the new one.
      RequestOverviewRebuild(group);
      return true;
    }
  }
  // No room for a new file (a full disk, where stores are taken back): the records move down in
  // place, which a reader's walk at that moment may see as a record twice, never as a torn one.
  if (!recordslots::RemoveRange(fd->fd, kArticleRecordSize, n, found->index, found->index + 1)) {
    return false;
  }
  OverviewRecordRemoved(group, found->index);
  return true;
}

bool ReadArticleRecords(std::string_view group, std::vector<ArticleRecord>& records) {
  records.clear();
  GroupList list = OpenGroupList(group);
  if (!list.Exists()) return false;
  records.reserve(static_cast<size_t>(list.Count()));
  list.ForEachFrom(0, [&](const ArticleRecord& r) {
    records.push_back(r);
    return true;
  });
  return true;
}

namespace {

// The index of the record filed as `fileName` in `list` when it carries the id; -1 otherwise.
int64_t IndexOfFiled(const GroupList& list, std::string_view fileName, std::string_view messageId,
                     ArticleRecord* out) {
  const int32_t number = ArticleNumberOfFile(fileName);
  auto found = list.FirstAtLeast(number);
  if (!found || found->record.number != number || !EqualsNoCase(found->record.messageId, messageId)) {
    return -1;
  }
  if (out) *out = std::move(found->record);
  return found->index;
}

// The index of the record of the id in `list`, by the number the message-id index files it under
// in the group; -1 when it is not there.
int64_t IndexOfId(const GroupList& list, std::string_view group, std::string_view messageId,
                  ArticleRecord* out) {
  std::vector<IndexRecord> filed;
  FindFiledRecords(messageId, filed);  // with a pull's, listed before its index is merged
  for (const IndexRecord& r : filed) {
    if (!EqualsNoCase(r.group, group)) continue;
    if (int64_t at = IndexOfFiled(list, r.fileName, messageId, out); at >= 0) return at;
  }
  return -1;
}

}  // namespace

bool FindArticleRecord(std::string_view group, int32_t number, const std::string* messageId,
                       ArticleRecord& out) {
  GroupList list = OpenGroupList(group);
  if (messageId) return IndexOfId(list, group, StripAngleBrackets(*messageId), &out) >= 0;
  auto found = list.Find(number);
  if (found) out = std::move(*found);
  return found.has_value();
}

bool FindFiledArticleRecord(std::string_view group, std::string_view fileName,
                            std::string_view messageId, ArticleRecord& out) {
  return IndexOfFiled(OpenGroupList(group), fileName, messageId, &out) >= 0;
}

bool MarkArticleComplete(std::string_view group, std::string_view messageId) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  PathLock lock(path);
  auto fd = std::make_shared<UniqueFd>(OpenNoFollow(path, O_RDWR));
  if (!fd->ok()) return false;
  GroupList list = GroupList::OfFile(fd);
  ArticleRecord record;
  int64_t at = IndexOfId(list, group, messageId, &record);
  if (at < 0) {
    // Not filed in the index (yet): the list is searched for it.
    int64_t i = 0;
    list.ForEachFrom(0, [&](const ArticleRecord& r) {
      if (EqualsNoCase(r.messageId, messageId)) {
        at = i;
        record = r;
        return false;
      }
      ++i;
      return true;
    });
  }
  if (at >= 0) {
    // Only the indicator changes: a reader reading the record meanwhile finds it whole.
    const uint8_t one[4] = {1, 0, 0, 0};
    if (WriteAllAt(fd->fd, one, sizeof one, at * int64_t{kArticleRecordSize} + kBodyOffset)) {
      record.body = 1;
      OverviewRecordChanged(group, record, at);
    }
  }
  return true;
}

}  // namespace bvk
