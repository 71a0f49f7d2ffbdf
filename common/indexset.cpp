#include "common/indexset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <thread>
#include <unordered_map>

#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/recordslots.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk::indexset {

namespace {

constexpr int64_t kRec = kIndexRecordSize;
constexpr size_t kIdWidth = 128;
constexpr int64_t kBlockRecords = 2048;

std::atomic<int64_t> logRecords{kLogRecords};
int64_t LogRecords() { return logRecords.load(); }

std::string_view IdOf(const uint8_t* rec) { return TextAt(rec, 0, kIdWidth); }

// ---- names ----

std::string SetPath(const std::string& p) { return p + ".set"; }
std::string NextSetPath(const std::string& p) { return p + ".set.next"; }
std::string RunPath(const std::string& p, int64_t seq) { return p + ".run." + std::to_string(seq); }
std::string LogPath(const std::string& p, int64_t seq) { return p + ".log." + std::to_string(seq); }
std::string MergeLockPath(const std::string& p) { return p + ".merge"; }
std::string NewFilePath(const std::string& p) { return p + ".new"; }
std::string PendPath(const std::string& p) { return p + ".pend"; }

// ---- ids ----

uint64_t HashId(std::string_view id) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : id) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

// ---- the manifest ----

struct Run {
  int64_t seq = 0;
  int64_t records = 0;
};

struct Manifest {
  uint64_t fileInode = 0;  // of P when the manifest was written
  int64_t logFrom = 1;
  int64_t nextRun = 1;
  std::vector<Run> runs;  // oldest first
};

std::string FormatManifest(const Manifest& m) {
  std::ostringstream out;
  out << "bvk-index-set 1\nfile " << m.fileInode << "\nlogs " << m.logFrom << "\nnext " << m.nextRun << "\n";
  for (const Run& r : m.runs) out << "run " << r.seq << " " << r.records << "\n";
  return out.str();
}

std::optional<Manifest> ParseManifest(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  int version = 0;
  if (!(in >> word >> version) || word != "bvk-index-set" || version != 1) return std::nullopt;
  Manifest m;
  while (in >> word) {
    if (word == "file") {
      in >> m.fileInode;
    } else if (word == "logs") {
      in >> m.logFrom;
    } else if (word == "next") {
      in >> m.nextRun;
    } else if (word == "run") {
      Run r;
      in >> r.seq >> r.records;
      m.runs.push_back(r);
    } else {
      return std::nullopt;
    }
    if (!in) return std::nullopt;
  }
  return m;
}

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// The manifest in force: P.set, or P.set.next when a merge that replaced P was cut short
// before its manifest took P.set's name.
std::optional<Manifest> ReadManifest(const std::string& path) {
  if (auto next = ReadWholeFile(NextSetPath(path))) {
    auto m = ParseManifest(*next);
    if (m && m->fileInode != 0 && m->fileInode == InodeOf(path)) return m;
  }
  auto text = ReadWholeFile(SetPath(path));
  if (!text) return std::nullopt;
  return ParseManifest(*text);
}

bool SyncDirectoryOf(const std::string& path) {
  UniqueFd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.ok() && ::fsync(dir.fd) == 0;
}

// Writes the manifest under `target` (flushed) without renaming it anywhere.
bool WriteManifestFile(const std::string& target, const Manifest& m) {
  UniqueFd fd(OpenOwned(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const std::string text = FormatManifest(m);
  if (!fd.ok() || !WriteAll(fd.fd, text) || ::fsync(fd.fd) != 0) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

// ---- one file's records by id hash ----

// A sorted file (P or a run): hashes sorted with their record numbers.
struct HashedFile {
  UniqueFd fd;
  std::vector<std::pair<uint64_t, uint32_t>> byHash;

  explicit HashedFile(int f) : fd(f) {}
  void Sort() { std::sort(byHash.begin(), byHash.end()); }
  bool Load() {
    byHash.clear();
    std::vector<uint8_t> block(kBlockRecords * kRec);
    for (int64_t at = 0;;) {
      ssize_t got = ::pread(fd.fd, block.data(), block.size(), at * kRec);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      const int64_t n = got / kRec;
      for (int64_t i = 0; i < n; ++i) {
        byHash.emplace_back(HashId(IdOf(block.data() + i * kRec)), static_cast<uint32_t>(at + i));
      }
      at += n;
      if (n < kBlockRecords) break;
    }
    Sort();
    return true;
  }
  template <typename Fn>
  void ForEachCandidate(uint64_t h, Fn&& fn) const {
    auto it = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(h, uint32_t{0}));
    for (; it != byHash.end() && it->first == h; ++it) fn(int64_t{it->second});
  }
};

// A log: hashes in file order, extended as the file grows.
struct LogFile {
  UniqueFd fd;
  std::vector<uint64_t> hashes;

  explicit LogFile(int f) : fd(f) {}
  int64_t Records() const { return static_cast<int64_t>(hashes.size()); }
  // Reads the records appended since the last call; a file that shrank is read again whole.
  bool Refresh() {
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return false;
    const int64_t n = st.st_size / kRec;
    if (n < Records()) hashes.clear();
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
    return true;
  }
};

// ---- what this process knows of an index ----

struct Cache {
  std::mutex mutex;
  std::optional<FileIdentity> setId, fileId;
  std::optional<Manifest> manifest;
  std::shared_ptr<HashedFile> file;
  std::map<int64_t, std::shared_ptr<HashedFile>> runs;
  std::map<int64_t, std::shared_ptr<LogFile>> logs;
  void Reset() {
    setId.reset();
    fileId.reset();
    manifest.reset();
    file.reset();
    runs.clear();
    logs.clear();
  }
};

std::shared_ptr<Cache> SharedCacheOf(const std::string& path) {
  static std::mutex registryMutex;
  static auto* registry = new std::unordered_map<std::string, std::shared_ptr<Cache>>;
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = (*registry)[path];
  if (!slot) slot = std::make_shared<Cache>();
  return slot;
}

// Each thread keeps what it found in the registry, so a lookup takes no lock shared by all.
std::shared_ptr<Cache> CacheOf(const std::string& path) {
  thread_local std::unordered_map<std::string, std::shared_ptr<Cache>> known;
  auto& slot = known[path];
  if (!slot) slot = SharedCacheOf(path);
  return slot;
}

std::shared_ptr<HashedFile> LoadHashed(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto h = std::make_shared<HashedFile>(fd);
  if (!h->Load()) return nullptr;
  return h;
}

// Brings the cache up to the files; the caller holds P's lock and the cache's mutex. False when
// P has no manifest.
struct Identities {
  std::optional<FileIdentity> set, file;
};

// Looked at before the cache's mutex is taken, so that lookups do not wait on one another's
// system calls.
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
    c.fileId = c.file ? fileId : std::nullopt;
  }
  std::map<int64_t, std::shared_ptr<HashedFile>> runs;
  for (const Run& r : c.manifest->runs) {
    auto it = c.runs.find(r.seq);
    auto h = it != c.runs.end() ? it->second : LoadHashed(RunPath(path, r.seq));
    if (h) runs.emplace(r.seq, std::move(h));
  }
  c.runs.swap(runs);
  for (auto it = c.logs.begin(); it != c.logs.end();) {
    it = it->first < c.manifest->logFrom ? c.logs.erase(it) : std::next(it);
  }
  for (int64_t seq = c.manifest->logFrom;; ++seq) {
    auto it = c.logs.find(seq);
    // A log after the highest one known is made only once that one is full.
    if (it == c.logs.end() && !c.logs.empty() && seq > c.logs.rbegin()->first &&
        c.logs.rbegin()->second->Records() < LogRecords()) {
      break;
    }
    if (it == c.logs.end()) {
      const std::string log = LogPath(path, seq);
      int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT) fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      it = c.logs.emplace(seq, std::make_shared<LogFile>(fd)).first;
    }
    it->second->Refresh();
  }
  return true;
}

bool Refresh(const std::string& path, Cache& c) { return Refresh(path, c, IdentitiesOf(path)); }

bool ReadRecord(int fd, int64_t index, uint8_t* rec) {
  return ::pread(fd, rec, kRec, index * kRec) == kRec;
}

// ---- merging ----

// One input of a merge in id order: a sorted file read in blocks, or a log sorted in memory.
class Input {
 public:
  static std::unique_ptr<Input> Sorted(const std::string& file) {
    auto in = std::unique_ptr<Input>(new Input);
    in->fdOwner_ = std::make_unique<UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    in->fd_ = in->fdOwner_->fd;
    in->Fill();
    return in;
  }
  static std::unique_ptr<Input> Log(const std::string& file) {
    auto in = std::unique_ptr<Input>(new Input);
    auto bytes = ReadWholeFile(file);
    if (bytes) {
      const size_t n = bytes->size() / kRec;
      std::vector<size_t> order(n);
      std::iota(order.begin(), order.end(), size_t{0});
      const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return CompareNoCase(IdOf(data + a * kRec), IdOf(data + b * kRec)) < 0;
      });
      in->buf_.resize(n * kRec);
      for (size_t i = 0; i < n; ++i) std::copy_n(data + order[i] * kRec, kRec, in->buf_.data() + i * kRec);
      in->count_ = n;
    }
    in->whole_ = true;
    return in;
  }
  bool Done() const { return pos_ >= count_; }
  const uint8_t* Current() const { return buf_.data() + pos_ * kRec; }
  void Advance() {
    if (++pos_ >= count_ && !whole_) Fill();
  }
  bool Failed() const { return failed_; }

 private:
  Input() = default;
  void Fill() {
    pos_ = count_ = 0;
    if (fd_ < 0) return;
    buf_.resize(kBlockRecords * kRec);
    ssize_t got;
    while ((got = ::pread(fd_, buf_.data(), buf_.size(), offset_)) < 0 && errno == EINTR) {
    }
    if (got < 0) failed_ = true;
    if (got <= 0) return;
    count_ = static_cast<size_t>(got / kRec);
    offset_ += static_cast<int64_t>(count_) * kRec;
  }
  int fd_ = -1;
  std::unique_ptr<UniqueFd> fdOwner_;
  std::vector<uint8_t> buf_;
  int64_t offset_ = 0;
  size_t pos_ = 0, count_ = 0;
  bool whole_ = false;
  bool failed_ = false;
};

// A merge's output: written in blocks, its hash table built on the way, flushed at the end.
class Output {
 public:
  explicit Output(const std::string& file)
      : file_(file), hashed_(std::make_shared<HashedFile>(
                         OpenOwned(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))) {}
  bool Opened() const { return hashed_->fd.ok(); }
  void Put(const uint8_t* rec) {
    std::string_view id = IdOf(rec);
    const size_t at = buf_.size();
    buf_.insert(buf_.end(), rec, rec + kRec);
    if (!id.empty() && (id.front() == '<' || id.back() == '>')) {
      IndexRecord r = DecodeIndexRecord(rec);
      r.messageId = StripAngleBrackets(r.messageId);
      std::vector<uint8_t> enc = EncodeIndexRecord(r);
      std::copy(enc.begin(), enc.end(), buf_.begin() + static_cast<long>(at));
    }
    hashed_->byHash.emplace_back(HashId(IdOf(buf_.data() + at)), static_cast<uint32_t>(written_));
    ++written_;
    if (buf_.size() >= kBlockRecords * kRec) Flush();
  }
  int64_t Written() const { return written_; }
  // Flushed to the disk; the hash table then ready. False (and the file removed) on a failure.
  bool Finish() {
    Flush();
    if (ok_ && ::fsync(hashed_->fd.fd) != 0) ok_ = false;
    if (!ok_) Abandon();
    hashed_->Sort();
    return ok_;
  }
  void Abandon() { ::unlink(file_.c_str()); }
  std::shared_ptr<HashedFile> Hashed() const { return hashed_; }
  uint64_t Inode() const {
    struct stat st {};
    return ::fstat(hashed_->fd.fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  }

 private:
  void Flush() {
    if (!buf_.empty() && !WriteAllAt(hashed_->fd.fd, buf_.data(), buf_.size(), offset_)) ok_ = false;
    offset_ += static_cast<int64_t>(buf_.size());
    buf_.clear();
  }
  std::string file_;
  std::shared_ptr<HashedFile> hashed_;
  std::vector<uint8_t> buf_;
  int64_t offset_ = 0, written_ = 0;
  bool ok_ = true;
};

// Merges the inputs (of equal ids the earlier input first) into the output; false on a failed read.
bool MergeInto(std::vector<std::unique_ptr<Input>>& inputs, Output& out,
               const std::function<bool(const uint8_t*)>& keep) {
  for (;;) {
    Input* best = nullptr;
    for (auto& in : inputs) {
      if (in->Done()) continue;
      if (!best || CompareNoCase(IdOf(in->Current()), IdOf(best->Current())) < 0) best = in.get();
    }
    if (!best) break;
    if (!keep || keep(best->Current())) out.Put(best->Current());
    best->Advance();
  }
  for (auto& in : inputs) {
    if (in->Failed()) return false;
  }
  return true;
}

// The logs from the manifest's first one up, while they exist.
std::vector<int64_t> ExistingLogs(const std::string& path, const Manifest& m) {
  std::vector<int64_t> seqs;
  for (int64_t seq = m.logFrom; PathExists(LogPath(path, seq)); ++seq) seqs.push_back(seq);
  return seqs;
}

std::mutex& MaintainerMutexOf(const std::string& path) {
  static std::mutex registryMutex;
  static auto* registry = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = (*registry)[path];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

struct Plan {
  enum Kind { kNone, kSeal, kMergeRuns, kMergeFile } kind = kNone;
  Manifest manifest;
  int64_t logSeq = 0;   // kSeal
  size_t firstRun = 0;  // kMergeRuns: runs firstRun and firstRun + 1; kMergeFile: run 0
};

// What is due: the oldest full log sealed; else the newest two runs of which the older is not
// larger merged; else the oldest run into P once it holds half of P's records.
Plan PlanStep(const std::string& path, const Manifest& m, int64_t fileRecords) {
  Plan plan;
  plan.manifest = m;
  const std::vector<int64_t> logs = ExistingLogs(path, m);
  if (logs.size() > 1) {
    plan.kind = Plan::kSeal;
    plan.logSeq = logs.front();
    return plan;
  }
  for (size_t i = m.runs.size(); i-- > 1;) {
    if (m.runs[i - 1].records <= m.runs[i].records) {
      plan.kind = Plan::kMergeRuns;
      plan.firstRun = i - 1;
      return plan;
    }
  }
  if (!m.runs.empty() && fileRecords <= 2 * m.runs[0].records) plan.kind = Plan::kMergeFile;
  return plan;
}

int64_t RecordsOf(const std::string& file) {
  return static_cast<int64_t>(FileSize(file).value_or(0) / kRec);
}

// Installs a committed manifest in the cache; the caller holds P's exclusive lock.
void Installed(const std::string& path, Cache& c, const Manifest& m) {
  c.manifest = m;
  c.setId = FileIdentityOf(SetPath(path));
}

// Renames the flushed P.set.next over P.set (after `before`, e.g. P's own replacement) under
// P's exclusive lock, and updates the cache with `update`.
bool Commit(const std::string& path, const Manifest& m, const std::function<bool()>& before,
            const std::function<void(Cache&)>& update) {
  if (!WriteManifestFile(NextSetPath(path), m)) return false;
  auto cache = CacheOf(path);
  {
    PathLock lock(path);
    if (before && !before()) {
      ::unlink(NextSetPath(path).c_str());
      return false;
    }
    // Once P is replaced, P.set.next is the manifest in force even if it keeps that name.
    if (::rename(NextSetPath(path).c_str(), SetPath(path).c_str()) != 0) return false;
    std::lock_guard<std::mutex> guard(cache->mutex);
    Installed(path, *cache, m);
    if (update) update(*cache);
  }
  SyncDirectoryOf(path);
  return true;
}

bool Execute(const std::string& path, const Plan& plan) {
  Manifest m = plan.manifest;
  std::vector<std::unique_ptr<Input>> inputs;
  std::vector<std::string> consumed;
  std::string outFile;
  if (plan.kind == Plan::kSeal) {
    inputs.push_back(Input::Log(LogPath(path, plan.logSeq)));
    consumed.push_back(LogPath(path, plan.logSeq));
    outFile = RunPath(path, m.nextRun);
  } else if (plan.kind == Plan::kMergeRuns) {
    for (size_t i : {plan.firstRun, plan.firstRun + 1}) {
      inputs.push_back(Input::Sorted(RunPath(path, m.runs[i].seq)));
      consumed.push_back(RunPath(path, m.runs[i].seq));
    }
    outFile = RunPath(path, m.nextRun);
  } else {
    inputs.push_back(Input::Sorted(path));
    inputs.push_back(Input::Sorted(RunPath(path, m.runs[0].seq)));
    consumed.push_back(RunPath(path, m.runs[0].seq));
    outFile = NewFilePath(path);
  }
  Output out(outFile);
  if (!out.Opened()) return false;
  if (!MergeInto(inputs, out, {}) || !out.Finish()) {
    out.Abandon();
    return false;
  }
  const int64_t newRun = m.nextRun;
  if (plan.kind == Plan::kSeal) {
    m.runs.push_back(Run{newRun, out.Written()});
    m.nextRun += 1;
    m.logFrom = plan.logSeq + 1;
    m.fileInode = InodeOf(path);
  } else if (plan.kind == Plan::kMergeRuns) {
    m.runs.erase(m.runs.begin() + static_cast<long>(plan.firstRun),
                 m.runs.begin() + static_cast<long>(plan.firstRun) + 2);
    m.runs.insert(m.runs.begin() + static_cast<long>(plan.firstRun), Run{newRun, out.Written()});
    m.nextRun += 1;
    m.fileInode = InodeOf(path);
  } else {
    m.runs.erase(m.runs.begin());
    m.fileInode = out.Inode();
  }
  const bool replacesFile = plan.kind == Plan::kMergeFile;
  auto hashed = out.Hashed();
  const bool committed = Commit(
      path, m,
      [&] { return !replacesFile || ::rename(outFile.c_str(), path.c_str()) == 0; },
      [&](Cache& c) {
        if (replacesFile) {
          c.file = hashed;
          c.fileId = FileIdentityOf(path);
        } else {
          c.runs[newRun] = hashed;
        }
      });
  if (!committed) {
    out.Abandon();
    return false;
  }
  for (const std::string& f : consumed) ::unlink(f.c_str());
  return true;
}

}  // namespace

void SetLogRecords(int64_t records) { logRecords = records > 1 ? records : kLogRecords; }

bool IsStarted(const std::string& path) { return PathExists(SetPath(path)) || PathExists(NextSetPath(path)); }

bool Start(const std::string& path) {
  if (IsStarted(path)) return true;
  Manifest m;
  m.fileInode = InodeOf(path);
  const std::string pend = PendPath(path);
  const bool hasPend = PathExists(pend);
  if (hasPend) {
    // The old side list becomes the first run; it keeps its name until the manifest names the run.
    ::unlink(RunPath(path, 1).c_str());
    if (::link(pend.c_str(), RunPath(path, 1).c_str()) != 0) return false;
    m.runs.push_back(Run{1, RecordsOf(pend)});
    m.nextRun = 2;
  }
  if (!WriteManifestFile(NextSetPath(path), m) ||
      ::rename(NextSetPath(path).c_str(), SetPath(path).c_str()) != 0) {
    ::unlink(NextSetPath(path).c_str());
    return false;
  }
  SyncDirectoryOf(path);
  if (hasPend) ::unlink(pend.c_str());
  return true;
}

bool Find(const std::string& path, std::string_view key, std::vector<Match>& out) {
  out.clear();
  auto cache = CacheOf(path);
  const Identities ids = IdentitiesOf(path);
  const uint64_t h = HashId(key);
  // Under the cache's mutex only what changes: the state of the set and the logs' hashes. The
  // file and the runs do not change while they are held (an undo drops them from the cache), so
  // they are searched and read outside it, side by side with other lookups.
  std::shared_ptr<HashedFile> file;
  std::vector<std::pair<int64_t, std::shared_ptr<HashedFile>>> runs;
  std::vector<std::tuple<int64_t, std::shared_ptr<LogFile>, std::vector<int64_t>>> logs;
  {
    std::lock_guard<std::mutex> guard(cache->mutex);
    if (!Refresh(path, *cache, ids)) return false;
    file = cache->file;
    runs.assign(cache->runs.begin(), cache->runs.end());
    for (const auto& [seq, log] : cache->logs) {
      std::vector<int64_t> at;
      for (int64_t i = 0; i < log->Records(); ++i) {
        if (log->hashes[static_cast<size_t>(i)] == h) at.push_back(i);
      }
      if (!at.empty()) logs.emplace_back(seq, log, std::move(at));
    }
  }
  uint8_t rec[kRec];
  auto take = [&](int fd, Match::Part part, int64_t seq, int64_t index) {
    if (!ReadRecord(fd, index, rec) || !EqualsNoCase(IdOf(rec), key)) return;
    out.push_back(Match{part, seq, index, DecodeIndexRecord(rec)});
  };
  if (file) file->ForEachCandidate(h, [&](int64_t i) { take(file->fd.fd, Match::kFile, 0, i); });
  for (const auto& [seq, run] : runs) {
    run->ForEachCandidate(h, [&](int64_t i) { take(run->fd.fd, Match::kRun, seq, i); });
  }
  for (const auto& [seq, log, at] : logs) {
    for (int64_t i : at) take(log->fd.fd, Match::kLog, seq, i);
  }
  return true;
}

AppendResult Append(const std::string& path, const uint8_t* record, bool* logFull) {
  auto cache = CacheOf(path);
  std::lock_guard<std::mutex> guard(cache->mutex);
  if (!Refresh(path, *cache)) return AppendResult::kNotStarted;
  if (cache->logs.empty()) {
    const int64_t seq = cache->manifest->logFrom;
    int fd = OpenOwned(LogPath(path, seq), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return AppendResult::kFailed;
    cache->logs.emplace(seq, std::make_shared<LogFile>(fd));
  }
  auto& [seq, log] = *cache->logs.rbegin();
  const int64_t n = log->Records();
  if (!recordslots::Append(log->fd.fd, kRec, n, record)) return AppendResult::kFailed;
  log->hashes.push_back(HashId(IdOf(record)));
  if (n + 1 >= LogRecords()) {
    // The next record goes to a new log; this one waits to be sealed. Should the new log not be
    // made, the next append tries again and meanwhile the full log takes it.
    int fd = OpenOwned(LogPath(path, seq + 1), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) cache->logs.emplace(seq + 1, std::make_shared<LogFile>(fd));
    if (logFull) *logFull = true;
  }
  return AppendResult::kAppended;
}

void Maintain(const std::string& path) {
  std::unique_lock<std::mutex> maintainer(MaintainerMutexOf(path), std::try_to_lock);
  if (!maintainer.owns_lock()) return;
  PathLock mergeLock(MergeLockPath(path));
  for (int step = 0; step < 64; ++step) {
    Plan plan;
    {
      PathLock lock(path, PathLock::kShared);
      auto m = ReadManifest(path);
      if (!m) return;
      plan = PlanStep(path, *m, RecordsOf(path));
    }
    if (plan.kind == Plan::kNone || !Execute(path, plan)) return;
  }
}

namespace {

class BackgroundMaintainer {
 public:
  ~BackgroundMaintainer() { Stop(); }
  void SetOn(bool on) {
    if (!on) return Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { Run(); });
    }
  }
  // False when it is off: the caller maintains.
  bool Post(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() || stop_) return false;
    pending_.insert(path);
    wake_.notify_one();
    return true;
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      const std::string path = *pending_.begin();
      pending_.erase(pending_.begin());
      lock.unlock();
      Maintain(path);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<std::string> pending_;
  bool stop_ = false;
  std::thread thread_;
};

BackgroundMaintainer& Background() {
  static BackgroundMaintainer maintainer;
  return maintainer;
}

}  // namespace

void MaintainSoon(const std::string& path) {
  if (!Background().Post(path)) Maintain(path);
}

void SetBackgroundMaintenance(bool on) { Background().SetOn(on); }

bool FoldAll(const std::string& path, const std::function<bool(const uint8_t*)>& keep) {
  PathLock mergeLock(MergeLockPath(path));
  PathLock lock(path);
  auto m = ReadManifest(path);
  if (!m) return false;
  std::vector<std::unique_ptr<Input>> inputs;
  std::vector<std::string> consumed;
  inputs.push_back(Input::Sorted(path));
  for (const Run& r : m->runs) {
    inputs.push_back(Input::Sorted(RunPath(path, r.seq)));
    consumed.push_back(RunPath(path, r.seq));
  }
  const std::vector<int64_t> logs = ExistingLogs(path, *m);
  for (int64_t seq : logs) {
    inputs.push_back(Input::Log(LogPath(path, seq)));
    consumed.push_back(LogPath(path, seq));
  }
  const std::string outFile = NewFilePath(path);
  Output out(outFile);
  if (!out.Opened()) return false;
  if (!MergeInto(inputs, out, keep) || !out.Finish()) {
    out.Abandon();
    return false;
  }
  Manifest next = *m;
  next.runs.clear();
  next.logFrom = logs.empty() ? m->logFrom : logs.back() + 1;
  next.fileInode = out.Inode();
  auto hashed = out.Hashed();
  // P's lock is held already: the commit's own lock is the nested no-op.
  const bool committed = Commit(
      path, next, [&] { return ::rename(outFile.c_str(), path.c_str()) == 0; },
      [&](Cache& c) {
        c.file = hashed;
        c.fileId = FileIdentityOf(path);
        c.runs.clear();
        c.logs.clear();
      });
  if (!committed) {
    out.Abandon();
    return false;
  }
  for (const std::string& f : consumed) ::unlink(f.c_str());
  return true;
}

bool AddRun(const std::string& path, const std::string& sortedFile) {
  PathLock mergeLock(MergeLockPath(path));
  std::optional<Manifest> m;
  {
    PathLock lock(path, PathLock::kShared);
    m = ReadManifest(path);
  }
  if (!m) return false;
  std::vector<std::unique_ptr<Input>> inputs;
  inputs.push_back(Input::Sorted(sortedFile));
  const int64_t seq = m->nextRun;
  Output out(RunPath(path, seq));
  if (!out.Opened()) return false;
  if (!MergeInto(inputs, out, {}) || !out.Finish()) {
    out.Abandon();
    return false;
  }
  m->runs.push_back(Run{seq, out.Written()});
  m->nextRun += 1;
  m->fileInode = InodeOf(path);
  auto hashed = out.Hashed();
  if (!Commit(path, *m, {}, [&](Cache& c) { c.runs[seq] = hashed; })) {
    out.Abandon();
    return false;
  }
  ::unlink(sortedFile.c_str());
  return true;
}

bool Remove(const std::string& path, std::string_view key, std::string_view group) {
  PathLock mergeLock(MergeLockPath(path));
  PathLock lock(path);
  std::vector<Match> matches;
  Find(path, key, matches);
  for (const Match& match : matches) {
    if (!EqualsNoCase(match.record.group, group)) continue;
    const std::string file = match.part == Match::kFile  ? path
                             : match.part == Match::kRun ? RunPath(path, match.seq)
                                                         : LogPath(path, match.seq);
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) return false;
    const int64_t n = recordslots::Count(fd.fd, kRec);
    const bool removed = recordslots::RemoveRange(fd.fd, kRec, n, match.index, match.index + 1);
    // The file changed in place: what this process holds of it is read again.
    auto cache = CacheOf(path);
    std::lock_guard<std::mutex> guard(cache->mutex);
    if (match.part == Match::kFile) cache->fileId.reset();
    if (match.part == Match::kRun) cache->runs.erase(match.seq);
    if (match.part == Match::kLog) cache->logs.erase(match.seq);
    return removed;
  }
  return false;
}

void DropSideFiles(const std::string& path) {
  PathLock mergeLock(MergeLockPath(path));
  PathLock lock(path);
  const std::string dir = DirName(path), name = BaseName(path);
  for (const std::string& mask : {name + ".run.*", name + ".log.*"}) {
    for (const DirEntry& e : ListDirectory(dir, mask)) {
      if (!e.isDirectory) ::unlink(JoinPath(dir, e.name).c_str());
    }
  }
  for (const std::string& f : {SetPath(path), NextSetPath(path), PendPath(path), NewFilePath(path)}) {
    ::unlink(f.c_str());
  }
  auto cache = CacheOf(path);
  std::lock_guard<std::mutex> guard(cache->mutex);
  cache->Reset();
}

int64_t SideBytes(const std::string& path) {
  int64_t bytes = static_cast<int64_t>(FileSize(PendPath(path)).value_or(0));
  for (const std::string& f : RunFiles(path)) bytes += static_cast<int64_t>(FileSize(f).value_or(0));
  for (const std::string& f : LogFiles(path)) bytes += static_cast<int64_t>(FileSize(f).value_or(0));
  return bytes;
}

std::vector<std::string> RunFiles(const std::string& path) {
  std::vector<std::string> files;
  PathLock lock(path, PathLock::kShared);
  if (auto m = ReadManifest(path)) {
    for (const Run& r : m->runs) files.push_back(RunPath(path, r.seq));
  }
  return files;
}

std::vector<std::string> LogFiles(const std::string& path) {
  std::vector<std::string> files;
  PathLock lock(path, PathLock::kShared);
  if (auto m = ReadManifest(path)) {
    for (int64_t seq : ExistingLogs(path, *m)) files.push_back(LogPath(path, seq));
  }
  return files;
}

}  // namespace bvk::indexset
