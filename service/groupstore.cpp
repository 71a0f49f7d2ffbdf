/*
 * Files an article into one newsgroup in two phases. ReserveArticleSlot runs under the store lock
 * and the group's catalog lock: it re-reads the catalog record, claims the next free number by
 * creating that article file exclusively, updates the counters and writes the record back.
 * FillArticleSlot then writes the text into the open file, may send a mail copy, and appends the
 * article record and the index entry. StoreArticleInGroup drops the store lock between the two
 * phases, so only number reservation is serialised across stores.
 */
#include "service/groupstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/articledb.h"
#include "service/articlerecord.h"
#include "service/articlewriter.h"
#include "service/servicemail.h"

namespace bvk {
namespace {

// Numbers skipped over files that exist already (a catalog that lags behind its files).
constexpr int kMaxNumberProbes = 1000;

// Removes the group's directory and then its parents while they are empty and below NewsPath.
void RemoveEmptyDirectories(std::string dir, const std::string& newsPath) {
  // Stops at the first rmdir that fails (for example, a directory that still holds files) or once
  // dir is no longer strictly longer than newsPath and prefixed by it, so NewsPath itself is never
  // removed.
  while (dir.size() > newsPath.size() && dir.compare(0, newsPath.size(), newsPath) == 0) {
    if (rmdir(dir.c_str()) != 0) return;
    dir = DirName(dir);
  }
}

}  // namespace

std::string StoreLockPath() { return JoinPath(Settings()->NewsPath, "store"); }

bool ReserveArticleSlot(GroupRecord& record, int64_t articleSize, bool subgroupsOnly,
                        ArticleSlot& slot) {
  const auto settings = Settings();
  const std::string& newsPath = settings->NewsPath;
  const std::string dir = GroupDirectoryPath(record.name);
  if (dir.empty()) return false;
  // Held for the whole reservation, so reading the stored record and writing it back are not split
  // by another writer of this catalog that takes the same lock.
  PathLock catalogLock(CatalogPath(record.name));
  // Numbers are taken from the catalog as it is now, not from an older copy of the record.
  if (GroupRecord stored; FindGroup(record.name, stored, false)) record = stored;
  if (!IsDirectory(dir) && !MakeDirectories(dir)) return false;

  // A group that never held an article starts empty: low 1, high 0. The first stored number then
  // also becomes low.
  if (record.lastNumber == 0) {
    record.low = 1;
    record.high = 0;
    record.count = 0;
  }
  int fd = -1;
  int32_t number = record.lastNumber;
  std::string fileName, path;
  // Example: with lastNumber 41 and files 42 and 43 already present, both opens fail with EEXIST
  // and 44 is created. Any other errno ends the search at once; after 1000 existing files
  // reservation gives up.
  for (int probe = 0; probe < kMaxNumberProbes && fd < 0; ++probe) {
    ++number;
    fileName = ArticleFileName(number);
    path = JoinPath(dir, fileName);
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  // An existing group's directory that still holds files survives this, because rmdir fails on it.
  if (fd < 0) {
    RemoveEmptyDirectories(dir, newsPath);
    return false;
  }

  const DosDateTime now = ToDosDateTime(LocalTime(Now()));
  record.lastNumber = number;
  record.high = number;
  record.count += 1;
  if (record.count == 1) record.low = number;
  // The article size is narrowed to 32 bits for the byte counters.
  record.bytes += static_cast<int32_t>(articleSize);
  record.storedCount += 1;
  record.storedBytes += static_cast<int32_t>(articleSize);
  record.lastDate = now.date;
  record.lastTime = now.time;
  record.flags |= groupflags::kNewsgroup;

  // When the catalog write fails, the freshly created file is removed so no file is left holding
  // the number.
  if (!UpdateCatalogGroup(record.name, record, subgroupsOnly)) {
    close(fd);
    unlink(path.c_str());
    RemoveEmptyDirectories(dir, newsPath);
    return false;
  }
  slot.record = record;
  slot.number = number;
  slot.fileName = fileName;
  slot.path = path;
  slot.fd = fd;
  slot.stamp = now;
  return true;
}

int64_t FillArticleSlot(ArticleSlot& slot, int receivedFd, const HeaderRecord& header,
                        std::string_view originFeed, const std::string& indexFile, int64_t hint) {
  const bool scramble = (Settings()->Flags & flags::kScrambleArticles) != 0;
  // A single zero byte goes through WriteScrambled before the article text is written.
  if (scramble) {
    const char mark = 0;
    size_t written = 0;
    WriteScrambled(slot.fd, &mark, 1, written, false);
  }
  WriteStoredArticle(receivedFd, slot.fd, header, scramble);

  // On the storing thread: the reply to the poster waits for the SMTP dialogue.
  if (slot.record.flags & groupflags::kMailCopy) {
    // Sent before the file is closed and before the article and index records are added.
    SendArticleCopy(slot.record.mailAddress, receivedFd, header.From);
  }
  close(slot.fd);
  slot.fd = -1;

  ArticleRecord article;
  article.number = slot.number;
  article.messageId = header.MessageId;
  article.fileName = slot.fileName;
  article.body = header.BodyLength;
  article.date = slot.stamp.date;
  article.time = slot.stamp.time;
  AppendArticleRecord(slot.record.name, article);

  IndexRecord entry;
  entry.messageId = header.MessageId;
  entry.group = slot.record.name;
  entry.feed = std::string(originFeed);
  entry.fileName = slot.fileName;
  // An empty index name falls back to "index.dat".
  return IndexInsert(indexFile.empty() ? "index.dat" : indexFile, entry, hint);
}

int64_t StoreArticleInGroup(int receivedFd, int64_t hint, int64_t articleSize, GroupRecord record,
                            const HeaderRecord& header, std::string_view originFeed,
                            const std::string& indexFile, bool subgroupsOnly) {
  ArticleSlot slot;
  {
    // The store lock covers only the reservation. When reservation fails, the caller's hint comes
    // back unchanged and nothing is filled.
    PathLock lock(StoreLockPath());
    if (!ReserveArticleSlot(record, articleSize, subgroupsOnly, slot)) return hint;
  }
  return FillArticleSlot(slot, receivedFd, header, originFeed, indexFile, hint);
}

}  // namespace bvk
