#include "service/store/articlerecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/groupname.h"
#include "common/keptfile.h"
#include "common/pathlock.h"
#include "common/recordlayout.h"
#include "common/recordslots.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/store/groupcache.h"
#include "service/store/overviewfile.h"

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

std::string ArticleFileName(int32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.in", static_cast<unsigned>(number));
  return name;
}

bool AppendArticleRecord(std::string_view group, const ArticleRecord& record) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  const PreparedOverviewEntry entry = PrepareOverviewEntry(group, record);
  PathLock lock(path);
  auto enc = EncodeArticleRecord(record);
  const KeptFiles::Use list = KeptLists().Open(path);
  if (!list.file) {
    // The group's first article: its list appears with the record in it. An empty list, seen by
    // a reader, would give the group the range of no articles while the catalog counts this one.
    if (errno != ENOENT ||
        !WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(enc.data()), enc.size()))) {
      return false;
    }
    OverviewRecordAppended(group, record, 0);
    return true;
  }
  const off_t n = list.file->state.size / static_cast<off_t>(kArticleRecordSize);
  if (!recordslots::Append(list.file->fd.fd, kArticleRecordSize, n, enc.data())) {
    KeptLists().Forget(path);
    return false;
  }
  list.file->state.size = (n + 1) * static_cast<off_t>(kArticleRecordSize);
  KeptLists().Noted(path, list.file);
  OverviewRecordAppended(group, record, n, list.file->fd.fd, &entry);
  return true;
}

bool RemoveArticleRecord(std::string_view group, int32_t number) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  PathLock lock(path);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) return false;
  int64_t n = recordslots::Count(fd.fd, kArticleRecordSize);
  // Searched from the end: the record to take back is usually the last one appended.
  uint8_t rec[kArticleRecordSize];
  for (int64_t i = n - 1; i >= 0; --i) {
    if (::pread(fd.fd, rec, sizeof rec, i * int64_t{kArticleRecordSize}) != sizeof rec) return false;
    if (DecodeArticleRecord(rec).number == number) {
      // A group without articles has no list: the last record goes with the file, which is
      // never left empty for a reader to find.
      if (n == 1) {
        if (::unlink(path.c_str()) != 0) return false;
      } else if (!recordslots::RemoveRange(fd.fd, kArticleRecordSize, n, i, i + 1)) {
        return false;
      }
      OverviewRecordRemoved(group, i);
      GroupArticlesChangedInPlace(group);
      return true;
    }
  }
  return false;
}

bool ReadArticleRecords(std::string_view group, std::vector<ArticleRecord>& records) {
  records.clear();
  return WithGroupArticles(group, [&](const GroupArticles& list) {
    records.reserve(list.Count());
    for (size_t i = 0; i < list.Count(); ++i) records.push_back(list.At(i));
  });
}

bool FindArticleRecord(std::string_view group, int32_t number, const std::string* messageId,
                       ArticleRecord& out) {
  bool found = false;
  WithGroupArticles(group, [&](const GroupArticles& list) {
    const size_t* at = messageId ? list.FirstWithId(*messageId) : list.FirstWithNumber(number);
    if (at) out = list.At(*at);
    found = at != nullptr;
  });
  return found;
}

bool MarkArticleComplete(std::string_view group, std::string_view messageId) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  PathLock lock(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t rec[kArticleRecordSize];
  for (off_t at = 0; ::pread(fd, rec, sizeof rec, at) == sizeof rec; at += sizeof rec) {
    ArticleRecord r = DecodeArticleRecord(rec);
    if (EqualsNoCase(r.messageId, messageId)) {
      r.body = 1;
      auto enc = EncodeArticleRecord(r);
      (void)!::pwrite(fd, enc.data(), enc.size(), at);
      OverviewRecordChanged(group, r, at / static_cast<off_t>(kArticleRecordSize));
      GroupArticlesChangedInPlace(group);
      break;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace bvk
