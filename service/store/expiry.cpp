#include "service/store/expiry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articledb.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/expiryintent.h"

namespace bvk {

namespace {

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void Log(int level, std::string_view text) { WriteLog(level, 0, "SYSTEM", "***", text); }

std::function<void(const std::string&)>& DeletionHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Rebuilds the group's list (without the files `leaving`) and merges the counters into the
// catalog's current record, all under the catalog lock, so a store that took a number meanwhile
// is neither lost nor undone.
void RebuildAndWriteBack(const std::string group, GroupRecord& record,
                         const std::vector<std::string>& leaving = {}) {
  // `group` is a copy: the caller's name may be the record's own, which is read again below.
  const std::string path = CatalogPath(group);
  if (path.empty()) return;
  PathLock lock(path);
  const int fd = OpenNoFollow(path, O_RDWR);
  const int64_t at = fd >= 0 ? catalogfile::Find(fd, group) : -1;
  if (at >= 0) {
    std::vector<uint8_t> bytes(kGroupRecordSize);
    if (catalogfile::Read(fd, at, bytes.data())) record = DecodeGroupRecord(bytes.data());
  }
  RebuildGroupIndex(group, record, leaving);
  if (at >= 0) catalogfile::Write(fd, at, EncodeGroupRecord(record).data());
  if (fd >= 0) ::close(fd);
}

// Names and records of one catalog as they are now; the update walks this snapshot by name,
// since the store may insert records (shifting the others) while it runs.
std::vector<GroupRecord> ReadCatalog(const std::string& path) {
  std::vector<GroupRecord> out;
  PathLock lock(path, PathLock::kShared);
  const int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return out;
  std::vector<uint8_t> bytes(kGroupRecordSize);
  const int64_t n = catalogfile::Records(fd);
  for (int64_t i = 0; i < n; ++i) {
    if (catalogfile::Read(fd, i, bytes.data())) out.push_back(DecodeGroupRecord(bytes.data()));
  }
  ::close(fd);
  return out;
}

// The number of files deleted, or -1 when the group was left as it was. With `rebuild` the
// group's list is rewritten also when nothing is deleted (an update cut off may have deleted
// files without rewriting it).
int ExpireGroup(uint32_t cutoff, std::string_view name, GroupRecord& record, long listNumber,
                bool rebuild = false) {
  // A copy: the name is often the record's own, which the write-back reads again.
  const std::string group(name);
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return -1;
  if (!IsDirectory(dir)) {
    if (rebuild || record.count > 0 || record.bytes != 0) {
      RebuildAndWriteBack(group, record);
      return 0;
    }
    return -1;
  }
  const std::string list = DeletionListName(listNumber);
  std::vector<std::string> leaving;
  for (const DirEntry& e : ListDirectory(dir, "*.in")) {
    if (e.isDirectory || LocalSecondsSince1980(static_cast<std::time_t>(e.modified)) >= cutoff) continue;
    // Named before its first id is listed: a kill from here on is finished at the next start.
    if (leaving.empty()) WriteExpiryIntent({group, cutoff, listNumber});
    Log(kLogExtended, "Removing expired article " + e.name + "\r\n");
    HeaderRecord header;
    if (ParseArticleHeader(JoinPath(dir, e.name), header) && !header.MessageId.empty()) {
      IndexRecord entry;
      entry.messageId = header.MessageId;
      entry.group = std::string(group);
      entry.fileName = e.name;
      IndexInsert(list, entry, -1);
    }
    leaving.push_back(e.name);
  }
  if (leaving.empty()) {
    if (!rebuild) return -1;
    RebuildAndWriteBack(group, record);
    return 0;
  }
  std::sort(leaving.begin(), leaving.end());
  // The records go before their files: a reader that finds a record finds its file, or (when
  // the file went after it looked) no record any more.
  RebuildAndWriteBack(group, record, leaving);
  int deleted = 0;
  for (const std::string& name : leaving) {
    const std::string file = JoinPath(dir, name);
    if (::unlink(file.c_str()) == 0) {
      ++deleted;
      if (DeletionHook()) DeletionHook()(file);
    }
    Pause();
  }
  if (record.count == 0) RemoveEmptyGroupDirectories(group);
  return deleted;
}

// Removes every listed id from index.dat and the lists (0 to `last`) with it.
void SubtractDeletionLists(long last) {
  for (long i = 0; i <= last; ++i) {
    const std::string name = DeletionListName(i);
    if (PathExists(IndexFilePath(name))) IndexSubtract(name, "index.dat");
    IndexRemoveFile(name);
  }
}

}  // namespace

void SetExpiryDeletionHook(std::function<void(const std::string&)> hook) {
  DeletionHook() = std::move(hook);
}

std::string DeletionListName(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "delidx.%03lx", number);
  return name;
}

int64_t ExpiryCutoff(int64_t now, int64_t base, uint32_t defaultDays, const GroupRecord& record) {
  const int64_t day = 86400;
  const int64_t defaultAge = static_cast<int64_t>(defaultDays) * day;
  int64_t cutoff = now - defaultAge;
  if (record.flags & groupflags::kOwnExpiry) cutoff = now - static_cast<int64_t>(record.expiryDays) * day;
  if (base > now) cutoff = base - defaultAge;
  // Never into the future: articles stored while the update runs stay.
  return std::clamp<int64_t>(cutoff, 0, now);
}

bool ExpiryTimer::Tick(uint32_t updateTimerMinutes) {
  if (++sleeps_ % 6 == 0) ++minutes_;
  // A setting of 0 would run the update after every sleep.
  if (minutes_ < (updateTimerMinutes ? updateTimerMinutes : 1)) return false;
  sleeps_ = 0;
  minutes_ = 0;
  return true;
}

bool ExpireArticles(uint32_t cutoff, std::string_view group, GroupRecord* record, long listNumber) {
  if (group.empty() || !record) {
    UpdateArticleDatabase();
    return false;
  }
  return ExpireGroup(cutoff, group, *record, listNumber) >= 0;
}

ExpiryRun UpdateArticleDatabase() {
  static const std::atomic<bool> kNeverStopped{false};
  return UpdateArticleDatabase(kNeverStopped);
}

ExpiryRun UpdateArticleDatabase(const std::atomic<bool>& stop) {
  const auto settings = Settings();
  const int64_t now = LocalSecondsSince1980(Now());
  const int64_t day = 86400;
  const uint64_t limit = static_cast<uint64_t>(settings->LimitData) * 1024 * 1024;
  ExpiryRun run;
  int64_t base = now;
  long list = 0;
  for (;;) {
    ++run.passes;
    int deletedThisPass = 0;
    int64_t total = 0;
    int64_t highestCutoff = 0;
    for (const DirEntry& cat : ListDirectory(settings->GroupPath, "*.cat")) {
      if (cat.isDirectory) continue;
      for (GroupRecord& record : ReadCatalog(JoinPath(settings->GroupPath, cat.name))) {
        if (stop) {
          run.stopped = true;
          break;
        }
        const int64_t cutoff = ExpiryCutoff(now, base, settings->ExpirationTime, record);
        highestCutoff = std::max(highestCutoff, cutoff);
        // The list with its side files: a long list keeps its new records beside the file.
        if (IndexTotalBytes(DeletionListName(list)) > int64_t{kDeletionListLimit}) ++list;
        const int deleted = ExpireGroup(static_cast<uint32_t>(cutoff), record.name, record, list);
        if (deleted > 0) deletedThisPass += deleted;
        total += static_cast<int64_t>(record.bytes) + static_cast<int64_t>(record.count) * kBytesPerArticleEntry;
      }
      if (run.stopped) break;
      Pause();
    }
    run.deleted += deletedThisPass;
    if (run.stopped) break;
    if (!(settings->Flags & flags::kLimitData) || total <= static_cast<int64_t>(limit)) break;
    // Once the cutoff has reached now, a pass that deletes nothing ends it: no later pass can.
    if (deletedThisPass == 0 && highestCutoff >= now) break;
    Log(kLogInfo, "Database overflow; Removing older articles\r\n");
    base += settings->ExpirationTime <= 86400 ? static_cast<int64_t>(settings->ExpirationTime) * 21600 : day;
  }
  run.lists = list + 1;
  SubtractDeletionLists(list);
  ClearExpiryIntent();
  return run;
}

bool FinishInterruptedExpiry() {
  if (!PathExists(ExpiryIntentPath())) return false;
  ExpiryIntent intent;
  if (!ReadExpiryIntent(intent)) {
    ClearExpiryIntent();  // never written whole: nothing was listed under it
    return false;
  }
  GroupRecord record;
  FindGroup(intent.group, record, false);
  ExpireGroup(intent.cutoff, intent.group, record, intent.lastList, true);
  SubtractDeletionLists(intent.lastList);
  ClearExpiryIntent();
  Log(kLogError, "Expiry of " + intent.group + " was cut off; finished\r\n");
  return true;
}

void ExpiryThread(const std::atomic<bool>& stop) {
  ExpiryTimer timer;
  while (!stop) {
    for (int slice = 0; slice < 40 && !stop; ++slice)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (stop) break;
    if (!timer.Tick(Settings()->UpdateTimer)) continue;
    Log(kLogError, "Cleaning article database\r\n");
    UpdateArticleDatabase(stop);
  }
}

}  // namespace bvk
