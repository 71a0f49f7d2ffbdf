#include "service/store/groupcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/budgetlru.h"
#include "common/cachebudget.h"
#include "common/checkstamp.h"
#include "common/heapbytes.h"
#include "common/lockrank.h"
#include "common/pathlock.h"
#include "platform/fs.h"
#include "platform/stripedcounter.h"
#include "service/store/articlerecord.h"

namespace bvk {

namespace {

struct Entry {
  RankedSharedMutex mutex{LockRank::kGroupCacheEntry};
  bool looked = false;   // `list` and `identity` are as the file was at a look
  GroupList list;        // !Exists(): there was no file
  FileIdentity identity;
  CheckStamp checked;    // the list's write generation and the time of the last look
  FilesSeen filesSeen;   // checked by readers against the directory at each use
};

std::atomic<int64_t> outsideCheckNs{0};

BudgetLru<Entry>& Entries() {
  static BudgetLru<Entry>* entries = [] {
    auto* e = new BudgetLru<Entry>(0, LockRank::kGroupCacheTable);
    e->SetCountLimit(kMaxOpenLists);
    RegisterCacheBudget(CacheKind::kGroupLists, [e](size_t bytes) { e->SetBudget(bytes); });
    return e;
  }();
  return *entries;
}

StripedCounter hits;
std::atomic<uint64_t> looks{0}, opens{0};

int64_t MonotonicCoarseNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// What an entry holds beyond itself (the table counts the entry's own block): the open file's
// block with its control block.
size_t HeldBytes(const Entry& e) {
  return e.list.Exists() ? HeapBlockBytes(sizeof(UniqueFd) + 16) : 0;
}

// Brings the entry up to the file as it is now.
void Look(const std::string& path, Entry& e) {
  ++looks;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    e.list = GroupList();
    e.identity = FileIdentity{};
    return;
  }
  const FileIdentity id = FileIdentityOf(st);
  // The end records are read again even when the file's state looks the same: a record taken back
  // and another appended within one tick of the file's clock leave it so.
  std::shared_ptr<const UniqueFd> fd;
  if (e.list.Exists() && e.identity.device == id.device && e.identity.inode == id.inode) {
    fd = e.list.File();
  } else {
    ++opens;
    auto opened = std::make_shared<UniqueFd>(OpenNoFollow(path, O_RDONLY));
    if (!opened->ok()) {
      e.list = GroupList();
      e.identity = FileIdentity{};
      return;
    }
    fd = std::move(opened);
  }
  // The open file is what is read from: its own state is the one the figures belong to.
  e.list = GroupList::OfFile(fd);
  e.identity = FileIdentityOfFd(fd->fd).value_or(id);
}

}  // namespace

GroupList OpenGroupList(std::string_view group) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return GroupList();
  const int64_t nowNs = MonotonicCoarseNs();
  Entry& e = Entries().Held(path, nowNs);
  const uint64_t generation = e.checked.Generation(path);
  const bool holder = ThisThreadHolds(path);  // a writer looks at what it is about to change
  {
    std::shared_lock lock(e.mutex);
    if (e.looked && !holder && e.checked.Recent(generation, nowNs, outsideCheckNs.load())) {
      hits.Add();
      return e.list;
    }
  }
  size_t bytes = 0;
  GroupList list;
  {
    std::unique_lock lock(e.mutex);
    // Another reader may have looked meanwhile.
    if (!(e.looked && !holder && e.checked.Recent(generation, nowNs, outsideCheckNs.load()))) {
      Look(path, e);
      e.looked = true;
      e.checked.Note(generation, nowNs);
    } else {
      hits.Add();
    }
    list = e.list;
    bytes = HeldBytes(e);
  }
  Entries().Resize(path, &e, bytes);
  return list;
}

FilesSeen GroupFilesSeen(std::string_view group) {
  const std::string path = GroupDatPath(group);
  if (path.empty()) return FilesSeen();
  Entry& e = Entries().Held(path, MonotonicCoarseNs());
  std::shared_lock lock(e.mutex);
  return e.filesSeen;
}

void NoteGroupFilesSeen(std::string_view group, const FileIdentity& state, int64_t lookBeganNs,
                        int32_t low, int32_t high) {
  const std::string path = GroupDatPath(group);
  if (path.empty()) return;
  Entry& e = Entries().Held(path, MonotonicCoarseNs());
  size_t bytes = 0;
  {
    std::unique_lock lock(e.mutex);
    e.filesSeen.Note(state, lookBeganNs, low, high);
    bytes = HeldBytes(e);
  }
  Entries().Resize(path, &e, bytes);  // an entry no list lookup made yet is counted too
}

void SetGroupCacheBudget(size_t bytes) { Entries().SetBudget(bytes); }

void SetGroupCacheOutsideCheck(int64_t ns) { outsideCheckNs = ns < 0 ? 0 : ns; }

void ClearGroupCache() { Entries().Clear(); }

GroupCacheStats GroupCacheStatistics() {
  GroupCacheStats s;
  s.hits = hits.Sum();
  s.looks = looks;
  s.opens = opens;
  s.groups = Entries().Count();
  s.bytes = Entries().Bytes();
  return s;
}

}  // namespace bvk
