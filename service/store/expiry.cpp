#include "service/store/expiry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "common/clampedcount.h"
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
#include "service/store/groupcache.h"

namespace bvk {

namespace {

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void Log(int level, std::string_view text) { WriteLog(level, 0, "SYSTEM", "***", text); }

std::function<void(const std::string&)>& DeletionHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::function<int(const std::string&)>& UnlinkFailure() {
  static std::function<int(const std::string&)> fail;
  return fail;
}

int RemoveExpiredFile(const std::string& path) {
  if (UnlinkFailure()) {
    if (const int error = UnlinkFailure()(path)) return error;
  }
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

enum class WriteBack { kDone, kListFailed, kCatalogFailed };

// Rebuilds the group's list (without the files `leaving`) and merges the counters into the
// catalog's current record, all under the catalog lock, so a store that took a number meanwhile
// is neither lost nor undone. A list that could not be rewritten leaves the catalog as it was.
WriteBack RebuildAndWriteBack(const std::string group, GroupRecord& record,
                              const std::vector<std::string>& leaving = {}) {
  // `group` is a copy: the caller's name may be the record's own, which is read again below.
  const std::string path = CatalogPath(group);
  if (path.empty()) return WriteBack::kListFailed;
  PathLock lock(path);
  UniqueFd fd(OpenNoFollow(path, O_RDWR));
  const int64_t at = fd.ok() ? catalogfile::Find(fd.fd, group) : -1;
  GroupRecord rebuilt;
  if (at >= 0) {
    std::vector<uint8_t> bytes(kGroupRecordSize);
    if (catalogfile::Read(fd.fd, at, bytes.data())) rebuilt = DecodeGroupRecord(bytes.data());
  } else {
    rebuilt = record;
  }
  if (!RebuildGroupIndex(group, rebuilt, leaving)) return WriteBack::kListFailed;
  record = rebuilt;
  if (at < 0) return WriteBack::kDone;
  const auto encoded = EncodeGroupRecord(record);
  // Once more before giving up: the list is rewritten, and the counters should follow it.
  if (catalogfile::Write(fd.fd, at, encoded.data()) || catalogfile::Write(fd.fd, at, encoded.data()))
    return WriteBack::kDone;
  return WriteBack::kCatalogFailed;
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

// Whether the catalog counts what the group's list holds. They part when a catalog write failed
// after the list was rewritten (or a store is between its number and its listing, which a rebuild
// counts as it should).
bool CountAgreesWithList(const std::string& group, const GroupRecord& record) {
  const GroupList list = OpenGroupList(group);
  return record.count == (list.Exists() ? ClampedCount(list.Count()) : 0);
}

// The number of files deleted, kLeftAsItWas or kCutOff. With `rebuild` the group's list is
// rewritten also when nothing is deleted (an update cut off may have deleted files without
// rewriting it). A list that is rewritten loses the records of files that are gone, and their ids
// go into the deletion list with the expired ones, so the index names no file that is not there.
// Nothing is listed for deletion or deleted before the rewritten list is in place: a list that
// cannot be written leaves the group as it was, for the next run.
int ExpireGroup(uint32_t cutoff, std::string_view name, GroupRecord& record, long listNumber,
                const std::atomic<bool>& stop, bool rebuild = false) {
  // A copy: the name is often the record's own, which the write-back reads again.
  const std::string group(name);
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return kLeftAsItWas;
  const std::string list = DeletionListName(listNumber);
  // Named before the list is rewritten: a kill from here on is finished at the next start.
  auto nameIntent = [&] {
    // Without it (no room for it on a full disk, where the expiry must go on) a kill leaves the
    // rest to the next run, which finds the files still aged.
    if (!WriteExpiryIntent({group, cutoff, listNumber}))
      Log(kLogError, "Expiry of " + group + ": its intent could not be written: " + std::strerror(errno) + "\r\n");
    return true;
  };
  auto writeBack = [&](const std::vector<std::string>& leaving) {
    const WriteBack done = RebuildAndWriteBack(group, record, leaving);
    if (done == WriteBack::kListFailed) {
      Log(kLogError, "Expiry of " + group + ": its article list could not be rewritten (" + std::strerror(errno) +
                         "); nothing deleted, tried again at the next run\r\n");
    } else if (done == WriteBack::kCatalogFailed) {
      Log(kLogError, "Expiry of " + group + ": its catalog record could not be written (" + std::strerror(errno) +
                         "); counted again at the next run\r\n");
    }
    return done != WriteBack::kListFailed;
  };
  auto listIds = [&](std::vector<IndexRecord> ids) {
    for (IndexRecord& entry : ids) IndexInsert(list, entry, -1);
  };
  if (!IsDirectory(dir)) {
    if (!rebuild && record.count <= 0 && record.bytes == 0) return kLeftAsItWas;
    const std::vector<IndexRecord> gone = IndexedWithoutFile(group, dir);
    if (!gone.empty() && !nameIntent()) return kLeftAsItWas;
    if (!writeBack({})) return kLeftAsItWas;
    listIds(gone);
    return 0;
  }
  std::vector<std::string> present, leaving;
  std::vector<IndexRecord> expired;  // the ids of `leaving` that their headers give
  for (const DirEntry& e : ListDirectory(dir, "*.in")) {
    if (e.isDirectory) continue;
    present.push_back(e.name);
    if (LocalSecondsSince1980(static_cast<std::time_t>(e.modified)) >= cutoff) continue;
    // Nothing is changed yet: a stop here leaves the group as it was.
    if (stop) return kLeftAsItWas;
    Log(kLogExtended, "Removing expired article " + e.name + "\r\n");
    HeaderRecord header;
    if (ParseArticleHeader(JoinPath(dir, e.name), header) && !header.MessageId.empty()) {
      IndexRecord entry;
      entry.messageId = header.MessageId;
      entry.group = std::string(group);
      entry.fileName = e.name;
      expired.push_back(std::move(entry));
    }
    leaving.push_back(e.name);
  }
  if (leaving.empty() && !rebuild) {
    if (CountAgreesWithList(group, record)) return kLeftAsItWas;
    return writeBack({}) ? 0 : kLeftAsItWas;
  }
  std::sort(present.begin(), present.end());
  std::sort(leaving.begin(), leaving.end());
  // Read before the list is rewritten without them.
  const std::vector<IndexRecord> gone = ListedWithoutFile(group, dir, present);
  if ((!leaving.empty() || !gone.empty()) && !nameIntent()) return kLeftAsItWas;
  // The records go before their files: a reader that finds a record finds its file, or (when
  // the file went after it looked) no record any more.
  if (!writeBack(leaving)) return kLeftAsItWas;
  listIds(gone);
  listIds(expired);
  int deleted = 0;
  for (const std::string& file : leaving) {
    // The list no longer names what is left; the next start deletes it.
    if (stop) return kCutOff;
    const std::string path = JoinPath(dir, file);
    if (const int error = RemoveExpiredFile(path); error != 0) {
      // Still there: its id stays in the index, and the next run deletes it (or, aged less under
      // a later cutoff, lists it again).
      for (const IndexRecord& entry : expired) {
        if (entry.fileName == file) IndexRemove(entry.messageId, group, list);
      }
      Log(kLogError, "Expired article " + path + " could not be deleted: " + std::strerror(error) +
                         "; tried again at the next run\r\n");
    } else {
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

void SetExpiryUnlinkFailureForTesting(std::function<int(const std::string&)> fail) {
  UnlinkFailure() = std::move(fail);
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
