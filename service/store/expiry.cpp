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
#include "common/textutil.h"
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

// What ExpireGroup did besides deleting files.
constexpr int kLeftAsItWas = -1;
// Stopped inside the group after its intent was written: the next start finishes it.
constexpr int kCutOff = -2;

const std::atomic<bool>& NeverStopped() {
  static const std::atomic<bool> never{false};
  return never;
}

// The index's records of a group whose directory is gone whose files are not there: looked at
// after the walk, since a store makes its file (and the directory) before its index record.
std::vector<IndexRecord> IndexedWithoutFile(const std::string& group, const std::string& dir) {
  std::vector<IndexRecord> found;
  IndexForEach("index.dat", [&](const IndexRecord& r) {
    if (EqualsNoCase(r.group, group)) found.push_back(r);
  });
  std::erase_if(found, [&](const IndexRecord& r) { return PathExists(JoinPath(dir, r.fileName)); });
  return found;
}

// The records of the group's list whose files are neither among `present` (sorted) nor there now
// (a store makes its file before it lists it).
std::vector<IndexRecord> ListedWithoutFile(const std::string& group, const std::string& dir,
                                           const std::vector<std::string>& present) {
  std::vector<ArticleRecord> listed;
  std::vector<IndexRecord> gone;
  if (!ReadArticleRecords(group, listed)) return gone;
  for (const ArticleRecord& a : listed) {
    if (a.messageId.empty() || std::binary_search(present.begin(), present.end(), a.fileName)) continue;
    if (PathExists(JoinPath(dir, a.fileName))) continue;
    IndexRecord entry;
    entry.messageId = a.messageId;
    entry.group = group;
    entry.fileName = a.fileName;
    gone.push_back(std::move(entry));
  }
  return gone;
}

// The number of files deleted, kLeftAsItWas or kCutOff. With `rebuild` the group's list is
// rewritten also when nothing is deleted (an update cut off may have deleted files without
// rewriting it). A list that is rewritten loses the records of files that are gone, and their ids
// go into the deletion list with the expired ones, so the index names no file that is not there.
int ExpireGroup(uint32_t cutoff, std::string_view name, GroupRecord& record, long listNumber,
                const std::atomic<bool>& stop, bool rebuild = false) {
  // A copy: the name is often the record's own, which the write-back reads again.
  const std::string group(name);
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return kLeftAsItWas;
  const std::string list = DeletionListName(listNumber);
  bool named = false;
  // Named before its first id is listed: a kill from here on is finished at the next start.
  auto nameIntent = [&] {
    if (!named) WriteExpiryIntent({group, cutoff, listNumber});
    named = true;
  };
  auto listGone = [&](std::vector<IndexRecord> gone) {
    if (!gone.empty()) nameIntent();
    for (IndexRecord& entry : gone) IndexInsert(list, entry, -1);
  };
  if (!IsDirectory(dir)) {
    if (!rebuild && record.count <= 0 && record.bytes == 0) return kLeftAsItWas;
    listGone(IndexedWithoutFile(group, dir));
    RebuildAndWriteBack(group, record);
    return 0;
  }
  std::vector<std::string> present, leaving;
  for (const DirEntry& e : ListDirectory(dir, "*.in")) {
    if (e.isDirectory) continue;
    present.push_back(e.name);
    if (LocalSecondsSince1980(static_cast<std::time_t>(e.modified)) >= cutoff) continue;
    if (stop) return named ? kCutOff : kLeftAsItWas;
    nameIntent();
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
  if (leaving.empty() && !rebuild) return kLeftAsItWas;
  std::sort(present.begin(), present.end());
  std::sort(leaving.begin(), leaving.end());
  // Read before the list is rewritten without them.
  listGone(ListedWithoutFile(group, dir, present));
  // The records go before their files: a reader that finds a record finds its file, or (when
  // the file went after it looked) no record any more.
  RebuildAndWriteBack(group, record, leaving);
  int deleted = 0;
  for (const std::string& file : leaving) {
    // The list no longer names what is left; the next start deletes it.
    if (stop) return kCutOff;
    const std::string path = JoinPath(dir, file);
    if (::unlink(path.c_str()) == 0) {
      ++deleted;
      if (DeletionHook()) DeletionHook()(path);
    }
    Pause();
  }
  if (record.count == 0) RemoveEmptyGroupDirectories(group);
  return deleted;
}

// Removes every listed id from index.dat and the lists (0 to `last`) with it; false when a stop
// came first (the lists not yet subtracted stay).
bool SubtractDeletionLists(long last, const std::atomic<bool>& stop) {
  for (long i = 0; i <= last; ++i) {
    if (stop) return false;
    const std::string name = DeletionListName(i);
    if (PathExists(IndexFilePath(name))) IndexSubtract(name, "index.dat");
    IndexRemoveFile(name);
  }
  return true;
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
  return ExpireGroup(cutoff, group, *record, listNumber, NeverStopped()) >= 0;
}

ExpiryRun UpdateArticleDatabase() { return UpdateArticleDatabase(NeverStopped()); }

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
        const int deleted = ExpireGroup(static_cast<uint32_t>(cutoff), record.name, record, list, stop);
        if (deleted == kCutOff) {
          run.stopped = run.cutOff = true;
          break;
        }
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
  // A group cut off keeps its intent, and its lists wait with it for the next start.
  if (run.cutOff) return run;
  SubtractDeletionLists(list, NeverStopped());
  ClearExpiryIntent();
  return run;
}

bool FinishInterruptedExpiry() { return FinishInterruptedExpiry(NeverStopped()); }

bool FinishInterruptedExpiry(const std::atomic<bool>& stop) {
  if (!PathExists(ExpiryIntentPath())) return false;
  ExpiryIntent intent;
  if (!ReadExpiryIntent(intent)) {
    ClearExpiryIntent();  // never written whole: nothing was listed under it
    return false;
  }
  GroupRecord record;
  FindGroup(intent.group, record, false);
  const int done = ExpireGroup(intent.cutoff, intent.group, record, intent.lastList, stop, true);
  if (done == kCutOff || stop || !SubtractDeletionLists(intent.lastList, stop)) {
    Log(kLogError, "Expiry of " + intent.group + " was cut off; left for the next start\r\n");
    return false;
  }
  ClearExpiryIntent();
  Log(kLogError, "Expiry of " + intent.group + " was cut off; finished\r\n");
  return true;
}

ExpiryFinishInBackground::ExpiryFinishInBackground() {
  if (PathExists(ExpiryIntentPath())) thread_ = std::thread([this] { FinishInterruptedExpiry(stop_); });
}

ExpiryFinishInBackground::~ExpiryFinishInBackground() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ExpiryThread(const std::atomic<bool>& stop) {
  // An update a kill cut off is finished here, beside the readers (the service listens already)
  // and before this thread's own first update, so the two never work at once.
  FinishInterruptedExpiry(stop);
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
