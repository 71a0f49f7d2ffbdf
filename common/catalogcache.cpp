#include "common/catalogcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "common/budgetlru.h"
#include "common/cachebudget.h"
#include "common/checkstamp.h"
#include "common/heapbytes.h"
#include "common/lockrank.h"
#include "common/pathlock.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"

namespace bvk {

namespace {

constexpr size_t kRec = kGroupRecordSize;

// Writes of this process move the local write generation on; those of other processes are
// looked for with a stat of the file, at most this often while the generation stays (0: always).
std::atomic<int64_t> outsideCheckNs{0};

struct Entry {
  RankedSharedMutex mutex{LockRank::kCatalogCacheEntry};
  bool loaded = false;
  CatalogFileState state;
  std::vector<uint8_t> bytes;
  std::vector<GroupRecord> records;  // the bytes decoded, record by record
  std::unordered_map<std::string, size_t> byName;  // lower-case name -> record number
  CheckStamp checked;  // when the file was last found in `state`
};

// What an entry holds beyond itself: the file's bytes, the records decoded with their texts, and
// the names' table.
size_t HeldBytes(const Entry& e) {
  size_t bytes = VectorHeapBytes(e.bytes) + VectorHeapBytes(e.records) +
                 HeapBlockBytes(e.byName.bucket_count() * sizeof(void*));
  for (const GroupRecord& r : e.records) {
    bytes += StringHeapBytes(r.name) + StringHeapBytes(r.description) + StringHeapBytes(r.mailAddress) +
             StringHeapBytes(r.filterRules);
  }
  for (const auto& [name, index] : e.byName) {
    bytes += HashNodeBytes<std::pair<const std::string, size_t>>() + StringHeapBytes(name);
  }
  return bytes;
}

// The entries by path, within the catalogs' share of CacheMemory.
BudgetLru<Entry>& Entries() {
  static BudgetLru<Entry>* entries = [] {
    auto* e = new BudgetLru<Entry>(0, LockRank::kCatalogCacheTable);
    RegisterCacheBudget(CacheKind::kCatalogs, [e](size_t bytes) { e->SetBudget(bytes); });
    return e;
  }();
  return *entries;
}

// The entries by file, for the writers that tell the cache of a write (CatalogWritten).
struct Files {
  RankedMutex mutex{LockRank::kCatalogCacheTable};
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Entry>> byFile;
};

Files& EntryFiles() {
  static auto* files = new Files;
  return *files;
}

std::shared_ptr<Entry> EntryOfFile(dev_t device, ino_t inode) {
  Files& f = EntryFiles();
  std::lock_guard<RankedMutex> guard(f.mutex);
  auto it = f.byFile.find({device, inode});
  return it == f.byFile.end() ? nullptr : it->second.lock();
}

void NoteFile(const std::shared_ptr<Entry>& e, const CatalogFileState& s) {
  Files& f = EntryFiles();
  std::lock_guard<RankedMutex> guard(f.mutex);
  // Entries gone (evicted and let go) leave their places.
  for (auto it = f.byFile.begin(); it != f.byFile.end();) {
    it = it->second.expired() ? f.byFile.erase(it) : std::next(it);
  }
  f.byFile[{s.device, s.inode}] = e;
}

void Index(Entry& e) {
  e.byName.clear();
  e.records.clear();
  for (size_t i = 0; i * kRec + kRec <= e.bytes.size(); ++i) {
    e.byName.try_emplace(ToLowerAscii(GroupNameOf(e.bytes.data() + i * kRec)), i);
    e.records.push_back(DecodeGroupRecord(e.bytes.data() + i * kRec));
  }
}

// Reads the catalog whole; false when it cannot be read. The caller holds the catalog's lock
// (shared is enough) and then the entry's mutex, in that order: writers hold the catalog's lock
// when they tell the cache of a write (CatalogWritten).
bool Load(const std::string& path, Entry& e) {
  UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.fd, &st) != 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size - st.st_size % static_cast<off_t>(kRec)));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done - done % kRec);
  e.bytes.swap(bytes);
  Index(e);
  e.state = FileIdentityOf(st);
  e.loaded = true;
  return true;
}

bool Lookup(const Entry& e, std::string_view group, GroupRecord& out, bool* catalogEmpty) {
  if (catalogEmpty) *catalogEmpty = e.bytes.empty();
  auto it = e.byName.find(ToLowerAscii(group));
  if (it == e.byName.end()) return false;
  out = e.records[it->second];
  return true;
}

}  // namespace

bool CachedCatalogRecord(const std::string& catalogPath, std::string_view group, GroupRecord& out,
                         bool* catalogEmpty) {
  if (catalogEmpty) *catalogEmpty = true;
  const int64_t nowNs = ClockNs(CLOCK_MONOTONIC);
  Entry& e = Entries().Held(catalogPath, nowNs);
  // Read before the file is looked at: a write of this process after it is a new generation.
  const uint64_t writes = e.checked.Generation(catalogPath);
  {
    std::shared_lock lock(e.mutex);
    if (e.loaded && e.checked.Recent(writes, nowNs, outsideCheckNs.load()) &&
        !ThisThreadHolds(catalogPath)) {
      return Lookup(e, group, out, catalogEmpty);
    }
  }
  struct stat st {};
  if (::stat(catalogPath.c_str(), &st) != 0) return false;
  const CatalogFileState now = FileIdentityOf(st);
  {
    std::shared_lock lock(e.mutex);
    if (e.loaded && e.state == now) {
      e.checked.Note(writes, nowNs);
      return Lookup(e, group, out, catalogEmpty);
    }
  }
  PathLock catalogLock(catalogPath, PathLock::kShared);
  std::shared_ptr<Entry> shared = Entries().Find(catalogPath);
  bool found = false;
  size_t bytes = 0;
  {
    std::unique_lock lock(e.mutex);
    if (!(e.loaded && e.state == now)) {
      if (!Load(catalogPath, e)) {
        e.loaded = false;
        return false;
      }
      if (shared.get() == &e) NoteFile(shared, e.state);
    }
    // Loaded under the catalog's lock: no write of this process came between the load and
    // `writes` that is not a later generation; the state loaded may be newer than `now`, never
    // older.
    e.checked.Note(writes, nowNs);
    found = Lookup(e, group, out, catalogEmpty);
    bytes = HeldBytes(e);
  }
  Entries().Resize(catalogPath, &e, bytes);
  return found;
}

CatalogFileState CatalogStateOf(int fd) {
  return FileIdentityOfFd(fd).value_or(CatalogFileState{});
}

CatalogFileState CatalogWritten(int fd, const CatalogFileState& before, int64_t index, const uint8_t* record) {
  // Lookups of this process look at the file again, once the entry is as the write left it.
  struct Noted {
    ~Noted() { NoteLocalWrite(); }
  } noted;
  // A record written over one the file had leaves it as it was but for the stamp set below, which
  // is later than the one the write gave it (the kernel's clock is the coarser).
  const bool inPlace = record && index >= 0 && before.inode != 0 &&
                       static_cast<off_t>((index + 1) * int64_t{kRec}) <= before.size;
  CatalogFileState after = before;
  if (!inPlace) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CatalogFileState{};
    after = FileIdentityOf(st);
  }
  // A stamp later than any this file had, so that no two writes leave the same state.
  after.modifiedNs = std::max({after.modifiedNs, before.modifiedNs + 1, ClockNs(CLOCK_REALTIME)});
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(after.modifiedNs / 1000000000),
                              static_cast<long>(after.modifiedNs % 1000000000)}};
  if (::futimens(fd, times) != 0) after = CatalogStateOf(fd);
  std::shared_ptr<Entry> e = EntryOfFile(after.device, after.inode);
  if (!e) return after;
  std::unique_lock lock(e->mutex);
  const bool sameRecord = record && index >= 0 && before.size == after.size && e->loaded &&
                          e->state == before &&
                          static_cast<size_t>(index + 1) * kRec <= e->bytes.size() &&
                          EqualsNoCase(GroupNameOf(e->bytes.data() + index * kRec), GroupNameOf(record));
  if (!sameRecord) {
    e->loaded = false;
    return after;
  }
  std::memcpy(e->bytes.data() + index * kRec, record, kRec);
  e->records[static_cast<size_t>(index)] = DecodeGroupRecord(record);
  e->state = after;
  return after;
}

void SetCatalogOutsideCheck(int64_t ns) { outsideCheckNs = ns < 0 ? 0 : ns; }

void ClearCatalogCache() {
  Entries().Clear();
  Files& f = EntryFiles();
  std::lock_guard<RankedMutex> guard(f.mutex);
  f.byFile.clear();
}

void SetCatalogCacheBudget(size_t bytes) { Entries().SetBudget(bytes); }

CatalogCacheStats CatalogCacheStatistics() { return {Entries().Count(), Entries().Bytes()}; }

}  // namespace bvk
