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

#include "common/checkstamp.h"
#include "common/lockrank.h"
#include "common/pathlock.h"
#include "platform/fs.h"
#include "platform/stripedcounter.h"
#include "service/store/articlerecord.h"
#include "service/store/budgetlru.h"

namespace bvk {

namespace {

struct Entry {
  RankedSharedMutex mutex{LockRank::kGroupCacheEntry};
  bool looked = false;   // `list` and `identity` are as the file was at a look
  GroupList list;        // !Exists(): there was no file
  FileIdentity identity;
  CheckStamp checked;    // the list's write generation and the time of the last look
  // The list's write generation (common/pathlock), found once: its counter lives as long as the
  // process.
  std::atomic<const std::atomic<uint64_t>*> writes{nullptr};
};

std::atomic<int64_t> outsideCheckNs{0};

constexpr size_t kDefaultBudget = size_t{16} << 20;

BudgetLru<Entry>& Entries() {
  static BudgetLru<Entry>* entries = [] {
    auto* e = new BudgetLru<Entry>(kDefaultBudget);
    e->SetCountLimit(kMaxOpenLists);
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

// What an entry takes of the heap: the entry with its control block, the open file's, and the
// key twice (the table's and the order's copy) with their nodes.
size_t EntryBytes(const std::string& path) {
  const size_t key = path.capacity() > 15 ? path.capacity() + 1 + 16 : 0;
  return sizeof(Entry) + 32 + sizeof(UniqueFd) + 32 + 2 * (sizeof(std::string) + key) + 64 + 48;
}

// Each thread keeps the entries it used, so that a use takes neither the lock of the table nor a
// count of an entry shared by all workers. A kept entry is the key's while no entry left the table
// since it was acquired (else the thread lets all of them go: an evicted entry would escape the
// budget); it is acquired again a second after the last time, so that the order of use stays near
// enough for the eviction.
constexpr int64_t kTouchIntervalNs = 1000000000;
constexpr size_t kHeldPerThread = 64;

Entry& HeldEntry(const std::string& path) {
  struct Held {
    std::shared_ptr<Entry> entry;
    int64_t touchedNs = 0;
  };
  struct Known {
    uint64_t removals = 0;
    std::unordered_map<std::string, Held> entries;
  };
  thread_local Known known;
  const uint64_t removals = Entries().Removals();
  if (removals != known.removals) {
    known.entries.clear();
    known.removals = removals;
  }
  if (known.entries.size() >= kHeldPerThread && !known.entries.count(path)) known.entries.clear();
  const int64_t now = MonotonicCoarseNs();
  auto it = known.entries.find(path);
  if (it != known.entries.end() && now - it->second.touchedNs < kTouchIntervalNs) return *it->second.entry;
  uint64_t asOf = 0;
  std::shared_ptr<Entry> entry = Entries().Acquire(path, &asOf);
  if (asOf != known.removals) {
    known.entries.clear();
    known.removals = asOf;
  }
  Held& held = known.entries[path];
  held = Held{std::move(entry), now};
  return *held.entry;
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
    auto opened = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  Entry& e = HeldEntry(path);
  const std::atomic<uint64_t>* writes = e.writes.load(std::memory_order_acquire);
  if (!writes) {
    writes = &WriteGenerationOf(path);
    e.writes.store(writes, std::memory_order_release);
  }
  // Read before the file is looked at: a write after it is a later generation.
  const uint64_t generation = writes->load(std::memory_order_acquire);
  const int64_t nowNs = MonotonicCoarseNs();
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
    bytes = EntryBytes(path);
  }
  if (std::shared_ptr<Entry> shared = Entries().Find(path); shared.get() == &e) {
    Entries().Resize(path, shared, bytes);
  }
  return list;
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
