/*
 * Keeps one cache per index path for all the process's threads, holding the id hashes of P, its
 * runs and its logs, so a lookup reads only records whose hash matches. SharedCacheOf creates it,
 * CacheOf keeps each thread's reference, and Refresh, under P's lock and the cache's mutex, brings
 * the manifest and every table up to the files, reusing those still current.
 */
#include "common/indexlookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "common/indexset.h"
#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/textutil.h"

namespace bvk::indexset {

namespace {

// An encoded record holds the id in its first 128 bytes and the group in the next 128.
constexpr size_t kIdWidth = 128;
constexpr size_t kGroupWidth = 128;

std::atomic<int64_t> logRecords{kLogRecords};
std::atomic<int64_t> outsideCheckNs{0};

std::shared_ptr<Cache> SharedCacheOf(const std::string& path) {
  static RankedMutex registryMutex(LockRank::kIndexTable);
  // Allocated and never freed, so the caches stay reachable while the process exits; each path
  // keeps one cache for the process's lifetime.
  static auto* registry = new std::unordered_map<std::string, std::shared_ptr<Cache>>;
  std::lock_guard<RankedMutex> guard(registryMutex);
  auto& slot = (*registry)[path];
  if (!slot) {
    slot = std::make_shared<Cache>();
    slot->writes = &WriteGenerationOf(path);
  }
  return slot;
}

std::shared_ptr<HashedFile> LoadHashed(const std::string& file) {
  int fd = OpenNoFollow(file, O_RDONLY);
  if (fd < 0) return nullptr;
  auto h = std::make_shared<HashedFile>(fd);
  if (!h->Load()) return nullptr;
  return h;
}

}  // namespace

// Declared with the index set's interface; kept beside the count it sets.
void SetLogRecords(int64_t records) { logRecords = records > 1 ? records : kLogRecords; }
int64_t LogRecords() { return logRecords.load(); }

std::string_view IdOf(const uint8_t* rec) { return TextAt(rec, 0, kIdWidth); }

std::string_view GroupOf(const uint8_t* rec) { return TextAt(rec, kIdWidth, kGroupWidth); }

bool RepeatFilter::First(const uint8_t* rec) {
  std::string_view id = IdOf(rec);
  // One pair of angle brackets is stripped, so "<a@b>" and "a@b" count as the same id.
  if (!id.empty() && id.front() == '<') id.remove_prefix(1);
  if (!id.empty() && id.back() == '>') id.remove_suffix(1);
  // Records arrive in id order, so only the last id's groups need be kept; a new id starts an
  // empty group list.
  if (!EqualsNoCase(id, id_)) {
    id_ = std::string(id);
    groups_.clear();
  }
  const std::string_view group = GroupOf(rec);
  for (const std::string& g : groups_) {
    if (EqualsNoCase(g, group)) return false;
  }
  groups_.emplace_back(group);
  return true;
}

uint64_t HashId(std::string_view id) {
  // 64-bit FNV-1a over the id with ASCII lower case folded to upper, so ids differing only in case
  // hash alike.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : id) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

void HashedFile::Sort() { std::sort(byHash.begin(), byHash.end()); }

bool HashedFile::Load() {
  byHash.clear();
  std::vector<uint8_t> block(kBlockRecords * kRec);
  for (int64_t at = 0;;) {
    ssize_t got = ::pread(fd.fd, block.data(), block.size(), at * kRec);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // A trailing partial record is not counted, and a block shorter than kBlockRecords records
    // ends the file.
    const int64_t n = got / kRec;
    for (int64_t i = 0; i < n; ++i) {
      byHash.emplace_back(HashId(IdOf(block.data() + i * kRec)), static_cast<uint32_t>(at + i));
    }
    at += n;
    if (n < kBlockRecords) break;
  }
  // Sorted by hash, then record number, so ForEachCandidate finds a hash's entries by binary
  // search.
  Sort();
  return true;
}

bool LogFile::Refresh() {
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return false;
  const int64_t n = st.st_size / kRec;
  // A file now shorter than the records held is read again from record 0, with the index by hash
  // dropped too.
  if (n < Records()) {
    hashes.clear();
    byHash_.clear();
    indexed_ = 0;
  }
  std::vector<uint8_t> block;
  while (Records() < n) {
    const int64_t from = Records();
    const int64_t count = std::min(kBlockRecords, n - from);
    block.resize(count * kRec);
    ssize_t got = ::pread(fd.fd, block.data(), block.size(), from * kRec);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (int64_t i = 0; i < got / kRec; ++i) hashes.push_back(HashId(IdOf(block.data() + i * kRec)));
    if (got / kRec < count) break;
  }
  IndexNew();
  return true;
}

void LogFile::Add(uint64_t h) {
  hashes.push_back(h);
  IndexNew();
}

void LogFile::IndexNew() {
  for (; indexed_ < hashes.size(); ++indexed_) {
    byHash_.emplace(hashes[indexed_], static_cast<uint32_t>(indexed_));
  }
}

void LogFile::Matching(uint64_t h, std::vector<int64_t>& at) const {
  const size_t from = at.size();
  auto [first, last] = byHash_.equal_range(h);
  for (auto it = first; it != last; ++it) at.push_back(int64_t{it->second});
  // The multimap yields equal keys in no set order, so only the part just appended is sorted into
  // file order; what `at` held before stays first.
  std::sort(at.begin() + static_cast<std::ptrdiff_t>(from), at.end());
}

void Cache::Reset() {
  checked = false;
  ForgetLook();
  setId.reset();
  fileId.reset();
  manifest.reset();
  file.reset();
  runs.clear();
  logs.clear();
}

// Each thread keeps what it found in the registry, so a lookup takes no lock shared by all; the
// thread's reference is handed out, so that a lookup need not count one on the shared cache.
const std::shared_ptr<Cache>& CacheOf(const std::string& path) {
  thread_local std::unordered_map<std::string, std::shared_ptr<Cache>> known;
  auto& slot = known[path];
  if (!slot) slot = SharedCacheOf(path);
  return slot;
}

Identities IdentitiesOf(const std::string& path) {
  Identities ids{FileIdentityOf(SetPath(path)), FileIdentityOf(path)};
  if (!ids.set) ids.set = FileIdentityOf(NextSetPath(path));  // a start cut short before its rename
  return ids;
}

bool Refresh(const std::string& path, Cache& c, const Identities& ids) {
  const auto& setId = ids.set;
  const auto& fileId = ids.file;
  if (!setId) {
    c.Reset();
    return false;
  }
  // The manifest is read again when P.set or P has another identity, or when no manifest is held.
  if (!c.manifest || setId != c.setId || fileId != c.fileId) {
    c.manifest = ReadManifest(path);
    c.setId = setId;
    if (!c.manifest) {
      c.Reset();
      return false;
    }
  }
  if (fileId != c.fileId || !c.file) {
    c.file = fileId ? LoadHashed(path) : nullptr;
    // The identity is kept only with a loaded table, so a failed load is tried again at the next
    // refresh.
    c.fileId = c.file ? fileId : std::nullopt;
  }
  // The runs held are rebuilt only when they are not exactly the manifest's (nearly every lookup
  // finds them so, and the mutex is held meanwhile).
  bool runsHeld = c.runs.size() == c.manifest->runs.size();
  for (size_t i = 0; runsHeld && i < c.manifest->runs.size(); ++i) {
    runsHeld = c.runs.count(c.manifest->runs[i].seq) > 0;
  }
  if (!runsHeld) {
    std::map<int64_t, std::shared_ptr<HashedFile>> runs;
    for (const Run& r : c.manifest->runs) {
      auto it = c.runs.find(r.seq);
      // Runs already loaded are reused by sequence number; one that fails to load is left out, so
      // the next refresh finds the runs incomplete and tries it again.
      auto h = it != c.runs.end() ? it->second : LoadHashed(RunPath(path, r.seq));
      if (h) runs.emplace(r.seq, std::move(h));
    }
    c.runs.swap(runs);
  }
  for (auto it = c.logs.begin(); it != c.logs.end();) {
    it = it->first < c.manifest->logFrom ? c.logs.erase(it) : std::next(it);
  }
  for (int64_t seq = c.manifest->logFrom;; ++seq) {
    auto it = c.logs.find(seq);
    // A log after the highest one known is made only once that one is full.
    if (it == c.logs.end() && !c.logs.empty() && seq > c.logs.rbegin()->first &&
        c.logs.rbegin()->second->Records() < LogRecords()) {
      // With logFrom 5 and logs 5 and 6 held, log 7 is looked for only once log 6 holds LogRecords
      // records.
      break;
    }
    if (it == c.logs.end()) {
      const std::string log = LogPath(path, seq);
      int fd = OpenNoFollow(log, O_RDWR);
      // A log that exists but cannot be opened for writing is still read; only a missing one ends
      // the walk.
      if (fd < 0 && errno != ENOENT) fd = OpenNoFollow(log, O_RDONLY);
      if (fd < 0) break;
      it = c.logs.emplace(seq, std::make_shared<LogFile>(fd)).first;
    }
    it->second->Refresh();
  }
  return true;
}

bool Refresh(const std::string& path, Cache& c) { return Refresh(path, c, IdentitiesOf(path)); }

void SetOutsideCheck(int64_t ns) { outsideCheckNs = ns < 0 ? 0 : ns; }
int64_t OutsideCheckNs() { return outsideCheckNs.load(std::memory_order_relaxed); }

bool ReadRecord(int fd, int64_t index, uint8_t* rec) {
  return ::pread(fd, rec, kRec, index * kRec) == kRec;
}

}  // namespace bvk::indexset
