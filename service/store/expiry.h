#pragma once
// Expiry of old articles and the database size limit: a background thread runs the update of
// the whole article database every UpdateTimer minutes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/catalog.h"

namespace bvk {

constexpr uint64_t kDeletionListLimit = 350000;  // bytes before the next list is begun
constexpr int64_t kBytesPerArticleEntry = 606;   // its ArticleRecord and IndexRecord

// "delidx.%03lx" in NewsPath.
std::string DeletionListName(long number);

// The cutoff of a group (seconds since 1980, local): files below it are expired. `now` minus the
// group's own days (flag 0x10) or the default days; once a size-limit pass has raised `base`
// beyond `now`, `base` minus the default days for every group. Never after `now`, never below 0.
int64_t ExpiryCutoff(int64_t now, int64_t base, uint32_t defaultDays, const GroupRecord& record);

// Counts the thread's 10-second sleeps; due once UpdateTimer minutes have passed since start or
// since the last update.
class ExpiryTimer {
 public:
  bool Tick(uint32_t updateTimerMinutes);

 private:
  int sleeps_ = 0;
  uint32_t minutes_ = 0;
};

struct ExpiryRun {
  int passes = 0;
  int deleted = 0;   // article files
  long lists = 0;    // deletion lists used
  bool stopped = false;
  bool cutOff = false;  // stopped inside a group: its intent and the lists are left for the next start
};

// The whole-database update at the current time: passes over every catalog, the size limit's
// further passes, then the deletion lists subtracted from index.dat. A set stop flag ends it
// between groups, or inside one, whose intent then stays for the next start (its deletion lists
// are not subtracted). Without a flag: to the end.
ExpiryRun UpdateArticleDatabase(const std::atomic<bool>& stop);
ExpiryRun UpdateArticleDatabase();

// With a group: deletes its article files older than the cutoff (seconds since 1980, local),
// lists their ids in deletion list `listNumber`, and rebuilds its article list; true when the
// record changed. The new counters are merged into the catalog record under the catalog's lock
// (so the store's changes meanwhile are kept) and returned in `record`.
// Without one (empty group, no record): the whole-database update; false.
bool ExpireArticles(uint32_t cutoff, std::string_view group, GroupRecord* record, long listNumber);

// Finishes an update that a kill cut off (service/store/expiryintent.h): the group it was
// expiring is expired again with the same cutoff and its list rewritten, and every deletion list
// is subtracted from index.dat. True when there was one and it is finished. It runs beside
// readers and stores (what is half-deleted meanwhile is not listed, and found by id only where a
// list holds it), never beside another update. A set stop flag ends it between files, with the
// intent left for the next start.
bool FinishInterruptedExpiry(const std::atomic<bool>& stop);
bool FinishInterruptedExpiry();

// For a host without the expiry thread: a cut-off update is finished on a thread of its own while
// the host serves; the end of the object stops it (the rest is left for the next start) and waits
// for it.
class ExpiryFinishInBackground {
 public:
  ExpiryFinishInBackground();
  ~ExpiryFinishInBackground();
  ExpiryFinishInBackground(const ExpiryFinishInBackground&) = delete;
  ExpiryFinishInBackground& operator=(const ExpiryFinishInBackground&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Tests: called with the path of each expired article file right after it is deleted; empty to
// stop.
void SetExpiryDeletionHook(std::function<void(const std::string&)> hook);

// Thread entry: finishes a cut-off update, then runs the updates until the stop flag is set.
void ExpiryThread(const std::atomic<bool>& stop);

}  // namespace bvk
