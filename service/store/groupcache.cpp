#include "service/store/groupcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/checkstamp.h"
#include "common/lockrank.h"
#include "common/pathlock.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/stripedcounter.h"
#include "service/store/budgetlru.h"

namespace bvk {

namespace {
std::atomic<uint64_t> generations{0};
}  // namespace

void GroupArticles::Assign(std::string bytes) {
  bytes.resize(bytes.size() - bytes.size() % kArticleRecordSize);
  bytes_ = std::move(bytes);
  numbers_.clear();
  byNumber_.clear();
  firstByNumber_.clear();
  firstById_.clear();
  low_ = high_ = 0;
  generation_ = ++generations;
  Index(0);
}

void GroupArticles::Append(std::string_view bytes) {
  size_t from = Count();
  bytes_.append(bytes.substr(0, bytes.size() - bytes.size() % kArticleRecordSize));
  Index(from);
}

ArticleRecord GroupArticles::At(size_t index) const {
  return DecodeArticleRecord(reinterpret_cast<const uint8_t*>(bytes_.data()) + index * kArticleRecordSize);
}

void GroupArticles::Index(size_t from) {
  size_t n = bytes_.size() / kArticleRecordSize;
  numbers_.reserve(n);
  byNumber_.reserve(n);
  for (size_t i = from; i < n; ++i) {
    ArticleRecord r = At(i);
    numbers_.push_back(r.number);
    firstByNumber_.try_emplace(r.number, i);
    firstById_.try_emplace(ToLowerAscii(r.messageId), i);
    low_ = i == 0 ? r.number : std::min(low_, r.number);
    high_ = i == 0 ? r.number : std::max(high_, r.number);
    // The store appends in ascending order; anything else is put in place, after its equals.
    if (byNumber_.empty() || numbers_[byNumber_.back()] <= r.number) {
      byNumber_.push_back(i);
    } else {
      auto at = std::upper_bound(byNumber_.begin(), byNumber_.end(), r.number,
                                 [&](int32_t v, size_t idx) { return v < numbers_[idx]; });
      byNumber_.insert(at, i);
    }
  }
}

const size_t* GroupArticles::FirstWithNumber(int32_t number) const {
  auto it = firstByNumber_.find(number);
  return it == firstByNumber_.end() ? nullptr : &it->second;
}

const size_t* GroupArticles::FirstWithId(std::string_view messageId) const {
  auto it = firstById_.find(ToLowerAscii(messageId));
  return it == firstById_.end() ? nullptr : &it->second;
}

size_t GroupArticles::LowerBound(int32_t number) const {
  auto at = std::lower_bound(byNumber_.begin(), byNumber_.end(), number,
                             [&](size_t idx, int32_t v) { return numbers_[idx] < v; });
  return static_cast<size_t>(at - byNumber_.begin());
}

size_t GroupArticles::MemoryBytes() const {
  // Records, the two vectors, and hash nodes with their keys (ids mostly fit 48 bytes).
  return bytes_.capacity() + numbers_.capacity() * sizeof(int32_t) +
         byNumber_.capacity() * sizeof(size_t) + firstByNumber_.size() * 32 +
         firstById_.size() * 96;
}

namespace {

struct Entry {
  RankedSharedMutex mutex{LockRank::kGroupCacheEntry};
  GroupArticles list;
  FileIdentity identity;
  bool loaded = false;
  // Written so recently that a further write may leave the identity as it is, or changed in
  // place by this process: the next use compares the whole file.
  bool recent = false;
  CheckStamp checked;  // when the file was last found as held
};

std::atomic<int64_t> outsideCheckNs{0};

constexpr size_t kDefaultBudget = size_t{256} << 20;

BudgetLru<Entry>& Entries() {
  static BudgetLru<Entry> entries(kDefaultBudget);
  return entries;
}

std::atomic<uint64_t> appends{0}, reloads{0}, verifies{0};

// Counted on stripes: every worker counts its hits.
StripedCounter hits;

int64_t CoarseNowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// A time stamp is trusted to change with the next write once the clock that stamps files has
// moved past it; file systems with whole-second stamps get a wider margin.
bool RecentlyWritten(const FileIdentity& id, int64_t readStartNs) {
  int64_t margin = id.modifiedNs % 1000000 == 0 ? int64_t{2000000000} : int64_t{10000000};
  return id.modifiedNs + margin >= readStartNs;
}

bool ReadFrom(int fd, off_t offset, off_t end, std::string& out) {
  out.resize(static_cast<size_t>(std::max<off_t>(0, end - offset)));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

// Brings the entry up to the file; false when it cannot be opened or read.
bool Refresh(const std::string& path, Entry& e) {
  int64_t start = CoarseNowNs();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.fd, &st) != 0) {
    e.loaded = false;
    return false;
  }
  FileIdentity id = FileIdentityOf(st);
  const std::string& held = e.list.Bytes();
  bool sameFile = e.loaded && id.device == e.identity.device && id.inode == e.identity.inode;
  std::string bytes;
  if (sameFile && !e.recent && id.size > e.identity.size && held.size() >= kArticleRecordSize) {
    // Grown: the new records, checked against the first and the last one held (a rewrite in
    // place that left the file longer shows there; changes in place by this process are told).
    off_t from = static_cast<off_t>(held.size() - kArticleRecordSize);
    std::string first;
    if (!ReadFrom(fd.fd, from, id.size, bytes) ||
        !ReadFrom(fd.fd, 0, kArticleRecordSize, first)) {
      return false;
    }
    if (bytes.compare(0, kArticleRecordSize, held, from, kArticleRecordSize) == 0 &&
        first.compare(0, kArticleRecordSize, held, 0, kArticleRecordSize) == 0) {
      e.list.Append(std::string_view(bytes).substr(kArticleRecordSize));
      ++appends;
      e.identity = id;
      e.recent = RecentlyWritten(id, start);
      return true;
    }
    bytes.clear();
  }
  if (!ReadFrom(fd.fd, 0, id.size, bytes)) return false;
  if (e.loaded && e.recent) ++verifies;
  if (e.loaded && bytes.size() >= held.size() && bytes.compare(0, held.size(), held) == 0) {
    e.list.Append(std::string_view(bytes).substr(held.size()));
  } else {
    e.list.Assign(std::move(bytes));
    ++reloads;
  }
  e.loaded = true;
  e.identity = id;
  e.recent = RecentlyWritten(id, start);
  return true;
}

// Each thread keeps the entries it used, so that a use takes neither the lock of the list of
// entries nor a count of an entry shared by all workers. A kept entry is the key's while no entry
// left the list since it was acquired (else the thread lets all of them go: an evicted entry
// would escape the budget and the notes of GroupArticlesChangedInPlace); it is acquired again a
// second after the last time, so that the order of use stays near enough for the eviction.
constexpr int64_t kTouchIntervalNs = 1000000000;
constexpr size_t kHeldPerThread = 64;

int64_t MonotonicCoarseNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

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
  // Few kept: what a thread holds past an eviction stays out of the budget until it looks again.
  if (known.entries.size() >= kHeldPerThread && !known.entries.count(path)) known.entries.clear();
  const int64_t now = MonotonicCoarseNs();
  auto it = known.entries.find(path);
  if (it != known.entries.end() && now - it->second.touchedNs < kTouchIntervalNs) return *it->second.entry;
  uint64_t asOf = 0;
  std::shared_ptr<Entry> entry = Entries().Acquire(path, &asOf);
  if (asOf != known.removals) {  // entries left meanwhile: the others kept may be gone from the list
    known.entries.clear();
    known.removals = asOf;
  }
  Held& held = known.entries[path];
  held = Held{std::move(entry), now};
  return *held.entry;
}

}  // namespace

bool WithGroupArticles(std::string_view group,
                       const std::function<void(const GroupArticles&)>& use) {
  std::string path = GroupDatPath(group);
  if (path.empty()) return false;
  // Read before the file is looked at: a write of this process after it is a new generation.
  const uint64_t writes = LocalWriteGeneration();
  const int64_t nowNs = MonotonicCoarseNs();
  Entry& e = HeldEntry(path);
  {
    std::shared_lock lock(e.mutex);
    if (e.loaded && !e.recent && e.checked.Recent(writes, nowNs, outsideCheckNs.load()) &&
        !ThisThreadHolds(path)) {
      hits.Add();
      use(e.list);
      return true;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Entries().Drop(path);
    return false;
  }
  FileIdentity id = FileIdentityOf(st);
  {
    std::shared_lock lock(e.mutex);
    if (e.loaded && !e.recent && e.identity == id) {
      e.checked.Note(writes, nowNs);
      hits.Add();
      use(e.list);
      return true;
    }
  }
  // The thread's reference keeps the entry alive; the list's own is needed for the resize.
  std::shared_ptr<Entry> shared = Entries().Find(path);
  size_t bytes = 0;
  {
    std::unique_lock lock(e.mutex);
    if (!(e.loaded && !e.recent && e.identity == id) && !Refresh(path, e)) {
      lock.unlock();
      Entries().Drop(path);
      return false;
    }
    e.checked.Note(writes, nowNs);
    use(e.list);
    bytes = e.list.MemoryBytes();
  }
  if (shared.get() == &e) Entries().Resize(path, shared, bytes);
  return true;
}

void GroupArticlesChangedInPlace(std::string_view group) {
  std::shared_ptr<Entry> e = Entries().Find(GroupDatPath(group));
  if (!e) return;
  std::unique_lock lock(e->mutex);
  e->recent = true;
}

void SetGroupCacheBudget(size_t bytes) { Entries().SetBudget(bytes); }

void SetGroupCacheOutsideCheck(int64_t ns) { outsideCheckNs = ns < 0 ? 0 : ns; }

void ClearGroupCache() { Entries().Clear(); }

GroupCacheStats GroupCacheStatistics() {
  GroupCacheStats s;
  s.hits = hits.Sum();
  s.appends = appends;
  s.reloads = reloads;
  s.verifies = verifies;
  s.groups = Entries().Count();
  s.bytes = Entries().Bytes();
  return s;
}

}  // namespace bvk
