/*
 * Carries out the merge steps of an index set. Input yields records in id order, either by reading
 * a sorted file block by block or by loading a whole log and sorting it in memory. Output buffers
 * records, strips angle brackets, builds the hash table on the way and writes blocks at rising
 * offsets. MergeInto repeatedly takes the smallest current id among the inputs. PlanStep picks the
 * next step from the manifest, and Execute writes it to a file the manifest does not name. Commit
 * then renames the new manifest in under P's exclusive lock and updates the process cache, and
 * only after that are the consumed files unlinked.
 */
#include "common/indexmerge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <unordered_map>

#include "common/pathlock.h"
#include "common/textutil.h"

namespace bvk::indexset {

std::unique_ptr<Input> Input::Sorted(const std::string& file) {
  auto in = std::unique_ptr<Input>(new Input);
  // fdOwner_ keeps the descriptor open for the Input's lifetime, and fd_ holds the raw number that
  // Fill reads from.
  in->fdOwner_ = std::make_unique<UniqueFd>(OpenNoFollow(file, O_RDONLY));
  in->fd_ = in->fdOwner_->fd;
  in->Fill();
  return in;
}

std::unique_ptr<Input> Input::Log(const std::string& file) {
  auto in = std::unique_ptr<Input>(new Input);
  auto bytes = ReadWholeFile(file);
  if (bytes) {
    // Integer division drops a trailing partial record when the log's size is not a multiple of
    // kRec.
    const size_t n = bytes->size() / kRec;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
    // A stable sort keeps append order among ids that compare equal without regard to case, so the
    // older of two equal entries stays first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return CompareNoCase(IdOf(data + a * kRec), IdOf(data + b * kRec)) < 0;
    });
    in->buf_.resize(n * kRec);
    for (size_t i = 0; i < n; ++i) std::copy_n(data + order[i] * kRec, kRec, in->buf_.data() + i * kRec);
    in->count_ = n;
  }
  // whole_ stops Advance from calling Fill. A log that is missing or unreadable gives an empty
  // input that is not marked failed.
  in->whole_ = true;
  return in;
}

void Input::Fill() {
  pos_ = count_ = 0;
  // With no descriptor the input is simply empty, and failed_ stays false.
  if (fd_ < 0) return;
  buf_.resize(kBlockRecords * kRec);
  ssize_t got;
  while ((got = ::pread(fd_, buf_.data(), buf_.size(), offset_)) < 0 && errno == EINTR) {
  }
  // Only a read error sets failed_, which makes MergeInto return false. A result of 0 is end of
  // file.
  if (got < 0) failed_ = true;
  if (got <= 0) return;
  // A short read that ends inside a record counts only whole records. The offset moves past those
  // records alone, so the next pread starts again at the cut record.
  count_ = static_cast<size_t>(got / kRec);
  offset_ += static_cast<int64_t>(count_) * kRec;
}

Output::Output(const std::string& file)
    : file_(file), hashed_(std::make_shared<HashedFile>(
                       OpenOwned(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))) {}

void Output::Put(const uint8_t* rec) {
  std::string_view id = IdOf(rec);
  const size_t at = buf_.size();
  buf_.insert(buf_.end(), rec, rec + kRec);
  // An id that starts with '<' or ends with '>' is decoded, stripped and re-encoded over the copy
  // just appended to buf_.
  if (!id.empty() && (id.front() == '<' || id.back() == '>')) {
    IndexRecord r = DecodeIndexRecord(rec);
    r.messageId = StripAngleBrackets(r.messageId);
    std::vector<uint8_t> enc = EncodeIndexRecord(r);
    std::copy(enc.begin(), enc.end(), buf_.begin() + static_cast<long>(at));
  }
  // The hash is taken from the stored (stripped) id, and the value kept with it is the record's
  // ordinal in the output file.
  hashed_->byHash.emplace_back(HashId(IdOf(buf_.data() + at)), static_cast<uint32_t>(written_));
  ++written_;
  if (buf_.size() >= kBlockRecords * kRec) Flush();
}

bool Output::Finish() {
  Flush();
  // fsync is tried only when every block write succeeded.
  if (ok_ && ::fsync(hashed_->fd.fd) != 0) ok_ = false;
  if (!ok_) Abandon();
  // The hash table is sorted even on failure. Callers still call Abandon, which only unlinks the
  // file again.
  hashed_->Sort();
  return ok_;
}

void Output::Abandon() { ::unlink(file_.c_str()); }

uint64_t Output::Inode() const {
  struct stat st {};
  return ::fstat(hashed_->fd.fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

void Output::Flush() {
  // A failed write clears ok_, but the offset still moves forward, so later blocks land at their
  // own positions. Finish then reports the failure.
  if (!buf_.empty() && !WriteAllAt(hashed_->fd.fd, buf_.data(), buf_.size(), offset_)) ok_ = false;
  offset_ += static_cast<int64_t>(buf_.size());
  buf_.clear();
}

bool MergeInto(std::vector<std::unique_ptr<Input>>& inputs, Output& out,
               const std::function<bool(const uint8_t*)>& keep) {
  for (;;) {
    Input* best = nullptr;
    for (auto& in : inputs) {
      if (in->Done()) continue;
      // The strict < lets the earlier input win a tie. For example, an id in both P and run 0
      // comes out from P first, because callers put older inputs first.
      if (!best || CompareNoCase(IdOf(in->Current()), IdOf(best->Current())) < 0) best = in.get();
    }
    if (!best) break;
    // keep sees the record as it was read, before Put strips its brackets.
    if (!keep || keep(best->Current())) out.Put(best->Current());
    best->Advance();
  }
  for (auto& in : inputs) {
    // A failed input only looks exhausted while merging, so failures are checked once the merge is
    // over.
    if (in->Failed()) return false;
  }
  return true;
}

std::mutex& MaintainerMutexOf(const std::string& path) {
  static std::mutex registryMutex;
  // Entries are never erased, and the map is never freed, so every returned reference stays valid
  // for the life of the process.
  static auto* registry = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = (*registry)[path];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Plan PlanStep(const std::string& path, const Manifest& m, int64_t fileRecords) {
  Plan plan;
  plan.manifest = m;
  const std::vector<int64_t> logs = ExistingLogs(path, m);
  // Only the highest-numbered log takes appends, so when two or more logs exist the oldest one is
  // sealed first.
  if (logs.size() > 1) {
    plan.kind = Plan::kSeal;
    plan.logSeq = logs.front();
    return plan;
  }
  // Scans pairs from the newest backward. With run sizes [500, 80, 80], the pair at i = 2 merges
  // runs 1 and 2. With [500, 300, 80], no pair merges.
  for (size_t i = m.runs.size(); i-- > 1;) {
    if (m.runs[i - 1].records <= m.runs[i].records) {
      plan.kind = Plan::kMergeRuns;
      plan.firstRun = i - 1;
      return plan;
    }
  }
  // Example: P holds 1000 records and run 0 holds 600; since 1000 <= 1200, run 0 is merged into P.
  if (!m.runs.empty() && fileRecords <= 2 * m.runs[0].records) plan.kind = Plan::kMergeFile;
  return plan;
}

int64_t RecordsOf(const std::string& file) {
  // A missing file counts as 0 records.
  return static_cast<int64_t>(FileSize(file).value_or(0) / kRec);
}

namespace {

// Installs a committed manifest in the cache; the caller holds P's exclusive lock.
void Installed(const std::string& path, Cache& c, const Manifest& m) {
  c.manifest = m;
  // Records the identity of the P.set that was just renamed in, so the cache can later tell
  // whether the set file has changed.
  c.setId = FileIdentityOf(SetPath(path));
}

}  // namespace

bool Commit(const std::string& path, const Manifest& m, const std::function<bool()>& before,
            const std::function<void(Cache&)>& update) {
  // The manifest is written and flushed before P's lock is taken, so the lock covers only the
  // renames and the cache update.
  if (!WriteManifestFile(NextSetPath(path), m)) return false;
  auto cache = CacheOf(path);
  {
    IndexFileLock lock(path);
    // If before fails, the new manifest is deleted and neither the files nor the cache change.
    if (before && !before()) {
      ::unlink(NextSetPath(path).c_str());
      return false;
    }
    // Once P is replaced, P.set.next is the manifest in force even if it keeps that name.
    if (::rename(NextSetPath(path).c_str(), SetPath(path).c_str()) != 0) return false;
    std::lock_guard guard(cache->mutex);
    Installed(path, *cache, m);
    if (update) update(*cache);
    // Clearing checked makes the next lookup check the files again instead of trusting the cache.
    cache->checked = false;
    cache->ForgetLook();
  }
  // The directory is flushed outside the lock. Its result is ignored because the rename has
  // already taken effect.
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
    // P.new becomes P only through the rename that Commit's before callback makes.
    outFile = NewFilePath(path);
  }
  Output out(outFile);
  if (!out.Opened()) return false;
  // If Finish fails it has already unlinked the file, so Abandon only repeats the unlink.
  if (!MergeInto(inputs, out, {}) || !out.Finish()) {
    out.Abandon();
    return false;
  }
  const int64_t newRun = m.nextRun;
  if (plan.kind == Plan::kSeal) {
    m.runs.push_back(Run{newRun, out.Written()});
    m.nextRun += 1;
    // logFrom moves past the sealed log, and newer logs stay listed.
    m.logFrom = plan.logSeq + 1;
    m.fileInode = InodeOf(path);
  } else if (plan.kind == Plan::kMergeRuns) {
    m.runs.erase(m.runs.begin() + static_cast<long>(plan.firstRun),
                 m.runs.begin() + static_cast<long>(plan.firstRun) + 2);
    // The merged run takes the place of the pair, keeping oldest-first order. For example, runs
    // [A, B, C] with firstRun 1 become [A, new].
    m.runs.insert(m.runs.begin() + static_cast<long>(plan.firstRun), Run{newRun, out.Written()});
    m.nextRun += 1;
    m.fileInode = InodeOf(path);
  } else {
    m.runs.erase(m.runs.begin());
    // No run is created, so nextRun is unchanged. The inode recorded is that of P.new, which
    // becomes P's inode once it is renamed over P.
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
  // Consumed files are removed only after the commit. Before that point the old manifest still
  // names them.
  for (const std::string& f : consumed) ::unlink(f.c_str());
  return true;
}

}  // namespace bvk::indexset
