// The index set's interface over its parts: the manifest and side file names
// (common/indexmanifest), the lookup cache (common/indexlookup) and the merges
// (common/indexmerge).
#include "common/indexset.h"

#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>

#include "common/indexlookup.h"
#include "common/indexmanifest.h"
#include "common/indexmerge.h"
#include "common/pathlock.h"
#include "common/recordslots.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"

namespace bvk::indexset {

// A lone P.set.next also counts as started, since ReadManifest can use it.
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
    // A hard link keeps P.pend in place until the manifest naming run 1 is committed.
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
  // P.pend is removed only after the rename and the directory flush.
  if (hasPend) ::unlink(pend.c_str());
  return true;
}

namespace {

}  // namespace

namespace {

enum class Lookup { kAnswered, kPlainFile, kNotCurrent };

// Find, or with `cacheOnly` the lookup from a current cache alone (kNotCurrent when it is not).
Lookup FindIn(const std::string& path, std::string_view key, std::vector<Match>& out, bool look,
              bool cacheOnly) {
  // out is cleared first, so every return leaves no stale matches.
  out.clear();
  const auto& cache = CacheOf(path);
  const uint64_t h = HashId(key);
  // Under the cache's mutex only the state of the set and the logs' hashes are read. The file
  // and the runs do not change while they are held (an undo drops them from the cache), so they
  // are searched and read outside it, side by side with other lookups.
  std::shared_ptr<HashedFile> file;
  std::vector<std::pair<int64_t, std::shared_ptr<HashedFile>>> runs;
  std::vector<std::tuple<int64_t, std::shared_ptr<LogFile>, std::vector<int64_t>>> logs;
  auto collect = [&](const Cache& c) {
    file = c.file;
    runs.assign(c.runs.begin(), c.runs.end());
    for (const auto& [seq, log] : c.logs) {
      std::vector<int64_t> at;
      log->Matching(h, at);
      if (!at.empty()) logs.emplace_back(seq, log, std::move(at));
    }
  };
  // Read before the files are looked at: a write of this process after it is a new generation.
  const uint64_t writes = cache->writes->load(std::memory_order_acquire);
  // A bound of 0 or below turns off cached answers, and the clock is then not read.
  const int64_t bound = OutsideCheckNs();
  const int64_t nowNs = bound > 0 ? MonotonicNs() : 0;
  bool current = false;
  // look forces the locked path that checks the files, even when the cache would do.
  if (!look && bound > 0) {
    std::shared_lock guard(cache->mutex);
    // From the cache alone also while a store that appended holds the lock still (its append is
    // in the cache and in the files; its release makes the generation the cache's).
    const bool appendedInHold = cacheOnly && cache->checkedWrites == writes + 1;
    // Example: with a bound of 1e9 ns, checkedNs 5e9 and nowNs 5.5e9, the cache is current if the
    // generation still matches.
    current = cache->checked && (cache->checkedWrites == writes || appendedInHold) &&
              nowNs - cache->checkedNs < bound;
    // A current cache without a manifest means P has no set, so the caller reads P as a plain
    // file.
    if (current && !cache->manifest) return Lookup::kPlainFile;
    if (current) collect(*cache);
  }
  if (!current && cacheOnly) return Lookup::kNotCurrent;
  if (!current) {
    // The hold and its epoch are read before the mutex is taken, and KnownInHold compares them
    // with what the cache last saw.
    const uint64_t hold = ThisThreadHoldOf(path);
    const uint64_t epoch = hold != 0 ? FlockEpochOf(path) : 0;
    std::unique_lock guard(cache->mutex);
    bool started = true;
    if (!cache->KnownInHold(hold, epoch, writes)) {
      // File identities are read with the mutex released, so file system calls do not block other
      // lookups. Refresh then applies them under the lock.
      guard.unlock();
      const Identities ids = IdentitiesOf(path);
      guard.lock();
      started = Refresh(path, *cache, ids);
      cache->lookedHold = started ? hold : 0;
      cache->lookedEpoch = started ? epoch : 0;
    }
    // A plain-file result is also marked checked, so later lookups within the bound answer it from
    // the cache.
    cache->checked = true;
    cache->checkedWrites = writes;
    cache->checkedNs = nowNs;
    if (!started) return Lookup::kPlainFile;
    collect(*cache);
  }
  uint8_t rec[kRec];
  auto take = [&](int fd, Match::Part part, int64_t seq, int64_t index) {
    // Hash candidates can collide, so each record is read again and its id compared without regard
    // to case. A failed read skips the candidate.
    if (!ReadRecord(fd, index, rec) || !EqualsNoCase(IdOf(rec), key)) return;
    out.push_back(Match{part, seq, index, DecodeIndexRecord(rec)});
  };
  // Matches are listed in order: P first, then the runs, then the logs.
  if (file) file->ForEachCandidate(h, [&](int64_t i) { take(file->fd.fd, Match::kFile, 0, i); });
  for (const auto& [seq, run] : runs) {
    run->ForEachCandidate(h, [&](int64_t i) { take(run->fd.fd, Match::kRun, seq, i); });
  }
  for (const auto& [seq, log, at] : logs) {
    for (int64_t i : at) take(log->fd.fd, Match::kLog, seq, i);
  }
  return Lookup::kAnswered;
}

}  // namespace

bool Find(const std::string& path, std::string_view key, std::vector<Match>& out, bool look) {
  // A plain file, with no set started, also gives false.
  return FindIn(path, key, out, look, false) == Lookup::kAnswered;
}

bool FindInCurrentCache(const std::string& path, std::string_view key, std::vector<Match>& out) {
  return FindIn(path, key, out, false, true) == Lookup::kAnswered;
}

AppendResult Append(const std::string& path, const uint8_t* record, bool* logFull) {
  auto cache = CacheOf(path);
  // The release of P's lock (held exclusively, so only it moves the generation on) makes this one
  // next; the cache, brought up to the files and then to this append, is current at it.
  const uint64_t released = cache->writes->load(std::memory_order_acquire) + 1;
  const uint64_t hold = ThisThreadHoldOf(path);
  const uint64_t epoch = hold != 0 ? FlockEpochOf(path) : 0;
  std::lock_guard guard(cache->mutex);
  // When the cache is not known current for this hold, Refresh brings it up to the files. A set
  // that is not started cannot take an append.
  if (!cache->KnownInHold(hold, epoch, released - 1)) {
    if (!Refresh(path, *cache)) return AppendResult::kNotStarted;
    cache->lookedEpoch = epoch;
  }
  cache->lookedHold = hold;
  // checked stays false if the append fails partway, so the next lookup checks the files again.
  cache->checked = false;
  if (cache->logs.empty()) {
    // With no log open, a new log is created at the manifest's logFrom.
    const int64_t seq = cache->manifest->logFrom;
    int fd = OpenOwned(LogPath(path, seq), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return AppendResult::kFailed;
    cache->logs.emplace(seq, std::make_shared<LogFile>(fd));
  }
  // Appends always go to the highest-numbered log.
  auto& [seq, log] = *cache->logs.rbegin();
  const int64_t n = log->Records();
  if (!recordslots::Append(log->fd.fd, kRec, n, record)) return AppendResult::kFailed;
  log->Add(HashId(IdOf(record)));
  // Example: with LogRecords 1000, the append at n = 999 fills the log to 1000 records, and the
  // next log is opened.
  if (n + 1 >= LogRecords()) {
    // The next record goes to a new log; this one waits to be sealed. Should the new log not be
    // made, the next append tries again and meanwhile the full log takes it.
    int fd = OpenOwned(LogPath(path, seq + 1), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) cache->logs.emplace(seq + 1, std::make_shared<LogFile>(fd));
    if (logFull) *logFull = true;
  }
  cache->checked = true;
  // released is the generation after P's lock is let go. FindIn accepts checkedWrites == writes +
  // 1 for cache-only lookups while the lock is still held.
  cache->checkedWrites = released;
  cache->checkedNs = OutsideCheckNs() > 0 ? MonotonicNs() : 0;
  return AppendResult::kAppended;
}

void Maintain(const std::string& path) {
  // If another thread of this process is already maintaining P, this call returns at once.
  std::unique_lock<std::mutex> maintainer(MaintainerMutexOf(path), std::try_to_lock);
  if (!maintainer.owns_lock()) return;
  PathLock mergeLock(MergeLockPath(path));
  // Each call carries out at most 64 steps.
  for (int step = 0; step < 64; ++step) {
    Plan plan;
    {
      // The plan is made under a shared lock that is released before Execute, whose commit takes
      // the lock exclusively.
      IndexFileLock lock(path, PathLock::kShared);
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
    // Turning it off stops the thread and drops any paths still pending.
    if (!on) return Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread is started only when none is running, and stop_ is reset for it.
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { Run(); });
    }
  }
  // False when it is off: the caller maintains.
  bool Post(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() || stop_) return false;
    // The set merges repeated posts of one path into one pending entry.
    pending_.insert(path);
    wake_.notify_one();
    return true;
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // stop_ is set under the mutex so that Run's wait predicate sees it. Waiters are woken after
      // the mutex is released.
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
      // The mutex is released during Maintain, so Post and Stop are not blocked for the length of
      // a merge.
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
  // A function-local static: its destructor stops and joins the thread when the program exits.
  static BackgroundMaintainer maintainer;
  return maintainer;
}

}  // namespace

void MaintainSoon(const std::string& path) {
  // With no background thread running, the maintenance runs on the caller's thread.
  if (!Background().Post(path)) Maintain(path);
}

void SetBackgroundMaintenance(bool on) { Background().SetOn(on); }

bool FoldAll(const std::string& path, const std::function<bool(const uint8_t*)>& keep) {
  // The merge lock and P's exclusive lock are held throughout, so no append or step of another
  // maintainer can come between the read and the commit.
  PathLock mergeLock(MergeLockPath(path));
  IndexFileLock lock(path);
  auto m = ReadManifest(path);
  if (!m) return false;
  std::vector<std::unique_ptr<Input>> inputs;
  std::vector<std::string> consumed;
  // Inputs are in age order (P, runs oldest first, logs ascending), so ties keep older records
  // first.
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
  // Example: with logs {3, 4}, logFrom becomes 5. With no logs, it stays the same.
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
        // The cache keeps only the new P, because every run and log was folded into it.
        c.logs.clear();
      });
  if (!committed) {
    out.Abandon();
    return false;
  }
  for (const std::string& f : consumed) ::unlink(f.c_str());
  return true;
}

// The manifest is read under a shared lock that is released at once. The merge lock keeps other
// set changes out until the commit.
bool AddRun(const std::string& path, const std::string& sortedFile, bool skipFiled) {
  PathLock mergeLock(MergeLockPath(path));
  std::optional<Manifest> m;
  {
    IndexFileLock lock(path, PathLock::kShared);
    m = ReadManifest(path);
  }
  if (!m) return false;
  std::vector<std::unique_ptr<Input>> inputs;
  inputs.push_back(Input::Sorted(sortedFile));
  const int64_t seq = m->nextRun;
  Output out(RunPath(path, seq));
  if (!out.Opened()) return false;
  bool merged;
  if (!skipFiled) {
    merged = MergeInto(inputs, out, {});
  } else {
    // A record is kept only when no entry already in the set has the same stripped id and the same
    // group. Records of the new run itself are not seen, because its manifest is not yet
    // committed.
    IndexFileLock lock(path, PathLock::kShared);
    std::vector<Match> matches;
    merged = MergeInto(inputs, out, [&](const uint8_t* rec) {
      matches.clear();
      Find(path, StripAngleBrackets(IdOf(rec)), matches, true);
      const std::string_view group = GroupOf(rec);
      return std::none_of(matches.begin(), matches.end(),
                          [&](const Match& x) { return EqualsNoCase(x.record.group, group); });
    });
  }
  if (!merged || !out.Finish()) {
    out.Abandon();
    return false;
  }
  // When nothing new remains, the empty run is discarded and the sorted file removed, and the call
  // still succeeds.
  if (skipFiled && out.Written() == 0) {
    out.Abandon();
    ::unlink(sortedFile.c_str());
    return true;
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
  IndexFileLock lock(path);
  std::vector<Match> matches;
  // look forces a check of the files, since the exclusive lock is held.
  Find(path, key, matches, true);
  for (const Match& match : matches) {
    if (!EqualsNoCase(match.record.group, group)) continue;
    // The file to change is chosen from the part where the record was found.
    const std::string file = match.part == Match::kFile  ? path
                             : match.part == Match::kRun ? RunPath(path, match.seq)
                                                         : LogPath(path, match.seq);
    UniqueFd fd(OpenNoFollow(file, O_RDWR));
    if (!fd.ok()) return false;
    const int64_t n = recordslots::Count(fd.fd, kRec);
    // Only the slot at match.index is removed. The loop returns after the first match in the
    // group.
    const bool removed = recordslots::RemoveRange(fd.fd, kRec, n, match.index, match.index + 1);
    // The file changed in place: what this process holds of it is read again.
    auto cache = CacheOf(path);
    std::lock_guard guard(cache->mutex);
    cache->checked = false;
    cache->ForgetLook();
    // The cache drops only the part that changed in place, so its next use opens it again.
    if (match.part == Match::kFile) cache->fileId.reset();
    if (match.part == Match::kRun) cache->runs.erase(match.seq);
    if (match.part == Match::kLog) cache->logs.erase(match.seq);
    return removed;
  }
  // False when no match has the given group.
  return false;
}

bool FinishRemoval(const std::string& path) {
  PathLock mergeLock(MergeLockPath(path));
  IndexFileLock lock(path);
  auto m = ReadManifest(path);
  if (!m) return false;
  std::vector<std::string> files{path};
  for (const Run& r : m->runs) files.push_back(RunPath(path, r.seq));
  for (int64_t seq : ExistingLogs(path, *m)) files.push_back(LogPath(path, seq));
  bool ok = true;
  for (const std::string& file : files) {
    UniqueFd fd(OpenNoFollow(file, O_RDWR));
    if (!fd.ok()) {
      // errno comes from the failed open. Only a file that does not exist keeps ok true.
      ok = ok && errno == ENOENT;
      continue;
    }
    // FinishCutRemoval is called first, so it still runs on every file after an earlier failure.
    ok = recordslots::FinishCutRemoval(fd.fd, kRec, 0) && ok;
  }
  auto cache = CacheOf(path);
  std::lock_guard guard(cache->mutex);
  cache->checked = false;
  cache->ForgetLook();
  // Every file may have changed in place, so the cache forgets P, all runs and all logs.
  cache->fileId.reset();
  cache->runs.clear();
  cache->logs.clear();
  return ok;
}

bool ForEachRecord(const std::string& path, const std::function<void(const uint8_t*)>& each) {
  std::vector<std::unique_ptr<Input>> inputs;
  {
    IndexFileLock lock(path, PathLock::kShared);
    auto m = ReadManifest(path);
    if (!m) return false;
    // P and the runs change only by a rename (their open descriptors keep what they were); the
    // logs, appended to, are read whole here.
    inputs.push_back(Input::Sorted(path));
    // Runs are read in manifest order, oldest first.
    for (const Run& r : m->runs) inputs.push_back(Input::Sorted(RunPath(path, r.seq)));
    for (int64_t seq : ExistingLogs(path, *m)) inputs.push_back(Input::Log(LogPath(path, seq)));
  }
  bool ok = true;
  for (auto& in : inputs) {
    // Records come input by input, each input in its own id order. The combined stream is not in
    // one id order.
    for (; !in->Done(); in->Advance()) each(in->Current());
    if (in->Failed()) ok = false;
  }
  return ok;
}

void DropSideFiles(const std::string& path) {
  PathLock mergeLock(MergeLockPath(path));
  IndexFileLock lock(path);
  const std::string dir = DirName(path), name = BaseName(path);
  // Every run and log file matching P's name is removed, including ones no manifest names.
  for (const std::string& mask : {name + ".run.*", name + ".log.*"}) {
    for (const DirEntry& e : ListDirectory(dir, mask)) {
      if (!e.isDirectory) ::unlink(JoinPath(dir, e.name).c_str());
    }
  }
  // Manifests, P.pend and P.new are removed as well. After this, IsStarted reports false.
  for (const std::string& f : {SetPath(path), NextSetPath(path), PendPath(path), NewFilePath(path)}) {
    ::unlink(f.c_str());
  }
  auto cache = CacheOf(path);
  std::lock_guard guard(cache->mutex);
  // The cache is reset to match an index that has no set.
  cache->Reset();
}

int64_t SideBytes(const std::string& path) {
  // Counts P.pend, the runs and the logs. P itself is not counted. RunFiles and LogFiles each take
  // P's shared lock separately.
  int64_t bytes = static_cast<int64_t>(FileSize(PendPath(path)).value_or(0));
  for (const std::string& f : RunFiles(path)) bytes += static_cast<int64_t>(FileSize(f).value_or(0));
  for (const std::string& f : LogFiles(path)) bytes += static_cast<int64_t>(FileSize(f).value_or(0));
  return bytes;
}

std::vector<std::string> RunFiles(const std::string& path) {
  std::vector<std::string> files;
  IndexFileLock lock(path, PathLock::kShared);
  if (auto m = ReadManifest(path)) {
    // Runs named by the manifest only, whether or not their files exist.
    for (const Run& r : m->runs) files.push_back(RunPath(path, r.seq));
  }
  return files;
}

std::vector<std::string> LogFiles(const std::string& path) {
  std::vector<std::string> files;
  IndexFileLock lock(path, PathLock::kShared);
  if (auto m = ReadManifest(path)) {
    // Logs from logFrom up to the first missing number, as ExistingLogs finds them.
    for (int64_t seq : ExistingLogs(path, *m)) files.push_back(LogPath(path, seq));
  }
  return files;
}

}  // namespace bvk::indexset
