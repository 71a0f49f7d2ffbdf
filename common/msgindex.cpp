#include "common/msgindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "common/groupname.h"
#include "common/indexlookup.h"
#include "common/indexset.h"
#include "common/lockrank.h"
#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/recordlayout.h"
#include "common/recordslots.h"
#include "common/settings.h"
#include "common/sortedrecords.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

constexpr int64_t kRec = kIndexRecordSize;
constexpr size_t kIdWidth = 128;
constexpr size_t kStreamRecords = 2048;

using Bytes = std::vector<uint8_t>;

using indexset::IdOf;

SortedRecords Index(int fd) { return SortedRecords(fd, kIndexRecordSize, IdOf); }

const RecordLayout<IndexRecord>& Layout() {
  using I = IndexRecord;
  static const RecordLayout<I> layout(kIndexRecordSize, {
                                                            {&I::messageId, 0, kIdWidth},
                                                            {&I::group, 128, 128},
                                                            {&I::feed, 256, 128},
                                                            {&I::fileName, 384, 50},
                                                        });
  return layout;
}

// Sequential reader of one sorted file in big blocks.
class Stream {
 public:
  explicit Stream(const std::string& path) : fd_(OpenNoFollow(path, O_RDONLY)) {
    Fill();
  }
  bool Opened() const { return fd_.ok(); }
  bool Done() const { return pos_ >= count_; }
  const uint8_t* Current() const { return buf_.data() + pos_ * kRec; }
  void Advance() {
    if (++pos_ >= count_) Fill();
  }

 private:
  void Fill() {
    pos_ = count_ = 0;
    if (!fd_.ok()) return;
    buf_.resize(kStreamRecords * kRec);
    ssize_t got = ::pread(fd_.fd, buf_.data(), buf_.size(), offset_);
    if (got <= 0) return;
    count_ = got / kRec;
    offset_ += count_ * kRec;
  }
  UniqueFd fd_;
  Bytes buf_;
  int64_t offset_ = 0;
  size_t pos_ = 0, count_ = 0;
};

// Merges sorted streams; of equal ids the stream listed first comes first.
class MergedStream {
 public:
  // A plain index file and the sorted side list ".pend" an older build may have left with it.
  void AddIndex(const std::string& path) {
    Add(path);
    Add(path + ".pend");
  }
  bool AnyOpened() const {
    for (auto& s : streams_) {
      if (s->Opened()) return true;
    }
    return false;
  }
  // The stream holding the smallest current record, or nullptr at the end.
  Stream* Next() {
    Stream* best = nullptr;
    for (auto& s : streams_) {
      if (s->Done()) continue;
      if (!best || CompareNoCase(IdOf(s->Current()), IdOf(best->Current())) < 0) best = s.get();
    }
    return best;
  }

 private:
  void Add(const std::string& path) { streams_.push_back(std::make_unique<Stream>(path)); }
  std::vector<std::unique_ptr<Stream>> streams_;
};

// Buffered writer of a work file; records are stripped of angle brackets on the way.
class WorkFile {
 public:
  explicit WorkFile(const std::string& path)
      : path_(path), fd_(OpenOwned(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  bool Opened() const { return fd_.ok(); }
  int64_t Written() const { return written_; }
  void Put(const uint8_t* rec) {
    std::string_view id = IdOf(rec);
    if (!id.empty() && (id.front() == '<' || id.back() == '>')) {
      IndexRecord r = DecodeIndexRecord(rec);
      r.messageId = StripAngleBrackets(r.messageId);
      Bytes enc = EncodeIndexRecord(r);
      buf_.insert(buf_.end(), enc.begin(), enc.end());
    } else {
      buf_.insert(buf_.end(), rec, rec + kRec);
    }
    ++written_;
    if (buf_.size() >= kStreamRecords * kRec) Flush();
  }
  // Flushes to disk and renames the work file over the target.
  bool Commit(const std::string& target) {
    Flush();
    if (!ok_ || ::fsync(fd_.fd) != 0) ok_ = false;
    if (ok_) TakeOwnerOf(fd_.fd, target);
    if (ok_) ok_ = ::rename(path_.c_str(), target.c_str()) == 0;
    if (!ok_) ::unlink(path_.c_str());
    return ok_;
  }
  void Abandon() { ::unlink(path_.c_str()); }

 private:
  void Flush() {
    if (!buf_.empty() && !WriteAllAt(fd_.fd, buf_.data(), buf_.size(), offset_)) ok_ = false;
    offset_ += buf_.size();
    buf_.clear();
  }
  std::string path_;
  UniqueFd fd_;
  Bytes buf_;
  int64_t offset_ = 0, written_ = 0;
  bool ok_ = true;
};

std::string WorkNameOf(const std::string& path) {
  std::string work = path;
  if (!work.empty()) work.back() = '$';
  return work;
}

// Merges an older build's side list into the plain file; the caller holds the file's lock.
bool FoldPending(const std::string& path) {
  std::string pend = path + ".pend";
  if (!PathExists(pend)) return true;
  MergedStream in;
  in.AddIndex(path);
  WorkFile out(WorkNameOf(path));
  if (!out.Opened()) return false;
  for (Stream* s; (s = in.Next()) != nullptr; s->Advance()) out.Put(s->Current());
  if (!out.Commit(path)) return false;
  ::unlink(pend.c_str());
  return true;
}

bool LockedFlush(const std::string& path) {
  IndexFileLock lock(path);
  return FoldPending(path);
}

}  // namespace

std::vector<uint8_t> EncodeIndexRecord(const IndexRecord& record) { return Layout().Encode(record); }

IndexRecord DecodeIndexRecord(const uint8_t* bytes) { return Layout().Decode(bytes); }

std::string StripAngleBrackets(std::string_view id) {
  if (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return std::string(id);
}

std::string IndexFilePath(const std::string& fileName) {
  if (!IsPlainFileName(fileName)) return {};
  return JoinPath(Settings()->NewsPath, fileName);
}

namespace {

// P has side files; P's lock is taken for the look only.
bool Started(const std::string& path) {
  IndexFileLock lock(path, PathLock::kShared);
  return indexset::IsStarted(path);
}

// The place of a walk's next record among the id's records found with side files: after `start`
// (-1: the first). A walk begun before the file got side files goes on behind the file's record
// at that offset.
size_t NextOrdinal(const std::vector<indexset::Match>& matches, int64_t start) {
  if (start < 0) return 0;
  if (start >= kIndexPendingBase) return static_cast<size_t>((start - kIndexPendingBase) / kRec + 1);
  size_t k = 0;
  while (k < matches.size() && matches[k].part == indexset::Match::kFile &&
         matches[k].index <= start / kRec) {
    ++k;
  }
  return k;
}

}  // namespace

bool IndexHoldsOffered(std::string_view messageId, const std::string& fileName) {
  const std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  std::vector<indexset::Match> matches;
  if (indexset::FindInCurrentCache(path, StripAngleBrackets(messageId), matches)) return !matches.empty();
  IndexRecord found;
  return IndexFind(messageId, fileName, found, -1) >= 0;
}

int64_t IndexFind(std::string_view messageId, const std::string& fileName, IndexRecord& out,
                  int64_t start) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return -1;
  std::string key = StripAngleBrackets(messageId);
  // A holder of the lock may be about to write from what it finds: it sees the files as they are.
  const bool look = ThisThreadHolds(path);
  IndexFileLock lock(path, PathLock::kShared);
  if (std::vector<indexset::Match> matches; indexset::Find(path, key, matches, look)) {
    const size_t k = NextOrdinal(matches, start);
    if (k >= matches.size()) return -1;
    out = matches[k].record;
    return kIndexPendingBase + static_cast<int64_t>(k) * kRec;
  }
  uint8_t rec[kRec];
  // The record at index i of one of the files when it carries the id.
  auto take = [&](const SortedRecords& file, int64_t i, int64_t base) -> int64_t {
    if (i < 0 || !file.Read(i, rec) || !EqualsNoCase(IdOf(rec), key)) return -1;
    out = DecodeIndexRecord(rec);
    return base + i * kRec;
  };
  UniqueFd mainFd(OpenNoFollow(path, O_RDONLY));
  if (start < kIndexPendingBase && mainFd.ok()) {
    SortedRecords main = Index(mainFd.fd);
    int64_t at = take(main, start >= 0 ? start / kRec + 1 : main.FindFirst(key), 0);
    if (at >= 0) return at;
  }
  // An older program's sorted side list, read until the next write turns it into a run.
  UniqueFd pendFd(::open((path + ".pend").c_str(), O_RDONLY | O_CLOEXEC));
  if (!pendFd.ok()) return -1;
  SortedRecords side = Index(pendFd.fd);
  int64_t next = start >= kIndexPendingBase ? (start - kIndexPendingBase) / kRec + 1 : side.FindFirst(key);
  return take(side, next, kIndexPendingBase);
}

int64_t IndexFindAll(std::string_view messageId, const std::string& fileName,
                     std::vector<IndexRecord>& out) {
  out.clear();
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return -1;
  std::string key = StripAngleBrackets(messageId);
  const bool look = ThisThreadHolds(path);
  IndexFileLock lock(path, PathLock::kShared);
  if (std::vector<indexset::Match> matches; indexset::Find(path, key, matches, look)) {
    for (indexset::Match& m : matches) out.push_back(std::move(m.record));
    return -1;  // inserts go to the log: no place to hint
  }
  uint8_t rec[kRec];
  // Collects the run of the id in one file; the hint is the offset after which the id goes.
  auto collect = [&](const std::string& file, int64_t base) -> int64_t {
    UniqueFd fd(OpenNoFollow(file, O_RDONLY));
    if (!fd.ok()) return -1;
    SortedRecords index = Index(fd.fd);
    int64_t lower = -1;
    int64_t i = index.FindFirst(key, nullptr, nullptr, &lower);
    for (; i >= 0 && index.Read(i, rec) && EqualsNoCase(IdOf(rec), key); ++i) {
      out.push_back(DecodeIndexRecord(rec));
      lower = i + 1;
    }
    return lower > 0 ? base + (lower - 1) * kRec : -1;
  };
  const int64_t mainHint = collect(path, 0);
  collect(path + ".pend", kIndexPendingBase);
  return mainHint;
}

int64_t IndexInsert(const std::string& fileName, IndexRecord& record, int64_t hint) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return -1;
  record.messageId = StripAngleBrackets(record.messageId);
  Bytes enc = EncodeIndexRecord(record);
  std::string_view key = IdOf(enc.data());
  bool logFull = false;
  {
    IndexFileLock lock(path);
    indexset::AppendResult appended = indexset::Append(path, enc.data(), &logFull);
    if (appended == indexset::AppendResult::kFailed) return -1;
    if (appended == indexset::AppendResult::kNotStarted) {
      UniqueFd fd(OpenOwned(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
      if (!fd.ok()) return -1;
      SortedRecords index = Index(fd.fd);
      int64_t n = index.Count();
      if (n == 0 && !PathExists(path + ".pend")) return index.Append(0, enc.data()) ? 0 : -1;
      if (n <= kIndexDirectLimit && !PathExists(path + ".pend")) {
        int64_t mainHint = hint >= 0 && hint < kIndexPendingBase ? hint / kRec + 1 : -1;
        int64_t slot = index.SortedSlot(n, key, mainHint);
        // A shift in place, cut short by a kill, would leave a record twice: the small file is
        // written anew with the record in its place and takes P's name at once.
        std::string text(static_cast<size_t>(n * kRec), '\0');
        if (::pread(fd.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return -1;
        text.insert(static_cast<size_t>(slot * kRec), reinterpret_cast<const char*>(enc.data()),
                    static_cast<size_t>(kRec));
        return WriteFileAtomic(path, text) ? slot * kRec : -1;
      }
      // Too large to shift for every insert: from now on with side files.
      if (!indexset::Start(path) ||
          indexset::Append(path, enc.data(), &logFull) != indexset::AppendResult::kAppended) {
        return -1;
      }
    }
  }
  if (logFull) indexset::MaintainSoon(path);
  return kIndexPendingBase;
}

bool IndexDelete(std::string_view messageId, const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  std::string key = StripAngleBrackets(messageId);
  if (Started(path)) {
    if (!indexset::FoldAll(path, [&](const uint8_t* rec) { return !EqualsNoCase(IdOf(rec), key); })) {
      return false;
    }
    return FileSize(path).value_or(0) >= kIndexRecordSize;
  }
  IndexFileLock lock(path);
  FoldPending(path);
  UniqueFd fd(OpenNoFollow(path, O_RDWR));
  if (!fd.ok()) return false;
  SortedRecords index = Index(fd.fd);
  int64_t n = index.Count();
  if (n == 0) return false;
  int64_t first = index.FindFirst(key);
  if (first < 0) return true;
  // Moving the later records down needs no new space; a failed cut leaves a duplicate tail.
  index.RemoveRange(n, first, index.RunEnd(n, first, key));
  return true;
}

bool IndexRemove(std::string_view messageId, std::string_view group, const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  std::string key = StripAngleBrackets(messageId);
  if (Started(path)) return indexset::Remove(path, key, group);
  IndexFileLock lock(path);
  // The record may lie in the file or in an older program's side list; neither is rewritten
  // whole, so the removal works on a full disk too.
  for (const std::string& file : {path, path + ".pend"}) {
    UniqueFd fd(OpenNoFollow(file, O_RDWR));
    if (!fd.ok()) continue;
    SortedRecords index = Index(fd.fd);
    int64_t n = index.Count();
    uint8_t rec[kRec];
    for (int64_t i = index.FindFirst(key);
         i >= 0 && i < n && index.Read(i, rec) && EqualsNoCase(IdOf(rec), key); ++i) {
      if (EqualsNoCase(DecodeIndexRecord(rec).group, group)) return index.RemoveRange(n, i, i + 1);
    }
  }
  return false;
}

bool IndexFinishRemoval(std::string_view messageId, const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  if (Started(path)) return indexset::FinishRemoval(path);
  std::string key = StripAngleBrackets(messageId);
  IndexFileLock lock(path);
  bool ok = true;
  for (const std::string& file : {path, path + ".pend"}) {
    UniqueFd fd(OpenNoFollow(file, O_RDWR));
    if (!fd.ok()) {
      ok = ok && errno == ENOENT;
      continue;
    }
    // The records moved were those after the id's: the pair lies at or after its place.
    SortedRecords index = Index(fd.fd);
    const int64_t from = index.LowerBound(index.Count(), key);
    ok = from >= 0 && recordslots::FinishCutRemoval(fd.fd, kRec, from - 1) && ok;
  }
  return ok;
}

namespace {

// An index with side files turned into one plain sorted file, for the operations that read
// it whole as the source of a merge or a subtraction list.
bool MakePlain(const std::string& path) {
  if (!Started(path)) return true;
  if (!indexset::FoldAll(path)) return false;
  indexset::DropSideFiles(path);
  return true;
}

// Which records of the target a list names (by id and group); asked in the target's id order.
class ListMatcher {
 public:
  explicit ListMatcher(const std::string& list) { in_.AddIndex(list); }
  bool Opened() const { return in_.AnyOpened(); }
  bool Listed(const uint8_t* target) {
    std::string_view id = IdOf(target);
    if (!haveRun_ || !EqualsNoCase(id, runId_)) {
      Stream* l = in_.Next();
      while (l && CompareNoCase(IdOf(l->Current()), id) < 0) {
        l->Advance();
        l = in_.Next();
      }
      runId_.assign(id);
      runGroups_.clear();
      haveRun_ = true;
      while (l && EqualsNoCase(IdOf(l->Current()), id)) {
        runGroups_.push_back(DecodeIndexRecord(l->Current()).group);
        l->Advance();
        l = in_.Next();
      }
    }
    const std::string group = DecodeIndexRecord(target).group;
    for (const auto& g : runGroups_) {
      if (EqualsNoCase(g, group)) return true;
    }
    return false;
  }

 private:
  MergedStream in_;
  std::string runId_;
  std::vector<std::string> runGroups_;
  bool haveRun_ = false;
};

// A merge marks its source before it commits and clears the mark once the source is gone. A mark
// found at the start says that an earlier merge of it may have committed and stopped short of
// removing what it consumed (a kill, a failed unlink): that merge is then done again without
// writing any id and group twice. Without the mark a merge takes every record, repeats included.
std::string MergingMarkOf(const std::string& source) { return source + ".mrg"; }

std::function<void()>& CommittedHook() {
  static std::function<void()> hook;
  return hook;
}

void Committed() {
  if (CommittedHook()) CommittedHook()();
}

bool MarkMerging(const std::string& source, bool& again) {
  const std::string mark = MergingMarkOf(source);
  again = PathExists(mark);
  if (again) return true;
  UniqueFd fd(OpenOwned(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.ok()) return false;
  indexset::SyncDirectoryOf(mark);
  return true;
}

void ClearMerging(const std::string& source, std::initializer_list<std::string> consumed) {
  for (const std::string& f : consumed) {
    if (PathExists(f)) return;
  }
  ::unlink(MergingMarkOf(source).c_str());
}

}  // namespace

void SetIndexMergeCommittedHookForTesting(std::function<void()> hook) { CommittedHook() = std::move(hook); }

bool IndexMerge(const std::string& sourceName, const std::string& targetName) {
  std::string source = IndexFilePath(sourceName), target = IndexFilePath(targetName);
  if (source.empty() || target.empty() || source == target) return false;
  if (!MakePlain(source)) return false;
  bool started = false;
  {
    IndexFileLock lock(target);
    started = indexset::IsStarted(target);
    // A target that grows past the direct limit takes the source as a run instead of being
    // rewritten whole.
    const auto targetBytes = FileSize(target);
    if (!started && targetBytes && PathExists(source) &&
        *targetBytes + FileSize(source).value_or(0) > uint64_t{kIndexDirectLimit} * kIndexRecordSize) {
      started = indexset::Start(target);
    }
  }
  if (started) {
    {
      IndexFileLock lock(source);
      FoldPending(source);
    }
    if (!PathExists(source)) {
      ::unlink(MergingMarkOf(source).c_str());
      return false;
    }
    bool again = false;
    if (!MarkMerging(source, again)) return false;
    if (!indexset::AddRun(target, source, again)) return false;
    Committed();
    ::unlink((source + ".pend").c_str());
    ClearMerging(source, {source, source + ".pend"});
    RemoveLockFile(source);
    indexset::MaintainSoon(target);
    return true;
  }
  // Locks in path order, so two merges of the same pair cannot deadlock.
  IndexFileLock first(std::min(source, target));
  IndexFileLock second(std::max(source, target));
  bool sourceThere = PathExists(source) || PathExists(source + ".pend");
  bool targetThere = PathExists(target) || PathExists(target + ".pend");
  if (!sourceThere) {
    ::unlink(MergingMarkOf(source).c_str());
    return false;
  }
  if (!targetThere) {
    if (!FoldPending(source)) return false;
    if (::rename(source.c_str(), target.c_str()) != 0) return false;
    RemoveLockFile(source);
    return true;
  }
  bool again = false;
  if (!MarkMerging(source, again)) return false;
  MergedStream in;
  in.AddIndex(target);
  in.AddIndex(source);
  WorkFile out(WorkNameOf(target));
  if (!out.Opened()) return false;
  // After a merge whose clean-up did not happen, each id and group is written once: the source,
  // or P's old side list, is in P already.
  indexset::RepeatFilter repeats;
  for (Stream* s; (s = in.Next()) != nullptr; s->Advance()) {
    if (!again || repeats.First(s->Current())) out.Put(s->Current());
  }
  if (!out.Commit(target)) return false;
  Committed();
  for (const std::string& gone : {target + ".pend", source, source + ".pend"}) {
    ::unlink(gone.c_str());
  }
  ClearMerging(source, {target + ".pend", source, source + ".pend"});
  // A feed index goes for good: its lock file would stay in NewsPath for ever.
  RemoveLockFile(source);
  return true;
}

bool IndexSubtract(const std::string& listName, const std::string& targetName) {
  std::string list = IndexFilePath(listName), target = IndexFilePath(targetName);
  if (list.empty() || target.empty() || list == target) return false;
  if (!MakePlain(list)) return false;
  if (Started(target)) {
    bool ok;
    {
      // The target's merge lock ranks before every index file's lock: taken before the list's,
      // which is held while the fold below takes the target's.
      PathLock targetMerge(indexset::MergeLockPath(target));
      // Index files in path order: a target before the list is locked first.
      std::optional<IndexFileLock> targetFirst;
      if (target < list) targetFirst.emplace(target);
      IndexFileLock lock(list);
      ListMatcher matcher(list);
      if (!matcher.Opened()) return false;
      ok = indexset::FoldAll(target, [&](const uint8_t* rec) { return !matcher.Listed(rec); });
    }
    if (ok) IndexRemoveFile(listName);
    return ok;
  }
  IndexFileLock first(std::min(list, target));
  IndexFileLock second(std::max(list, target));
  if (!PathExists(target)) return false;
  MergedStream targetIn;
  targetIn.AddIndex(target);
  ListMatcher matcher(list);
  if (!matcher.Opened()) return false;
  std::string workPath = JoinPath(Settings()->NewsPath, "index.$$$");
  PathLock workLock(workPath, PathLock::kExclusive, LockRank::kIndexWorkFile);
  WorkFile out(workPath);
  if (!out.Opened()) return false;
  for (Stream* t; (t = targetIn.Next()) != nullptr; t->Advance()) {
    if (!matcher.Listed(t->Current())) out.Put(t->Current());
  }
  if (!out.Commit(target)) return false;
  for (const std::string& gone : {target + ".pend", list, list + ".pend"}) ::unlink(gone.c_str());
  RemoveLockFile(list);
  return true;
}

bool IndexFlushPending(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  if (Started(path)) return indexset::FoldAll(path);
  return LockedFlush(path);
}

bool IndexForEach(const std::string& fileName, const std::function<void(const IndexRecord&)>& each) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  auto decoded = [&](const uint8_t* rec) { each(DecodeIndexRecord(rec)); };
  if (Started(path)) return indexset::ForEachRecord(path, decoded);
  // A plain file is small (or an older build's): read under its lock.
  IndexFileLock lock(path, PathLock::kShared);
  MergedStream in;
  in.AddIndex(path);
  if (!in.AnyOpened()) return false;
  for (Stream* s; (s = in.Next()) != nullptr; s->Advance()) decoded(s->Current());
  return true;
}

void IndexOutsideCheck(int64_t ns) { indexset::SetOutsideCheck(ns); }

void IndexMaintenanceInBackground(bool on) { indexset::SetBackgroundMaintenance(on); }

void IndexDropSideFiles(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (!path.empty()) indexset::DropSideFiles(path);
}

void IndexRemoveFile(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return;
  indexset::DropSideFiles(path);
  ::unlink(path.c_str());
  for (const std::string& data : {path, path + ".merge"}) RemoveLockFile(data);
}

int64_t IndexTotalBytes(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return 0;
  return static_cast<int64_t>(FileSize(path).value_or(0)) + indexset::SideBytes(path);
}

std::vector<std::string> IndexRunFiles(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return {};
  std::vector<std::string> files = indexset::RunFiles(path);
  if (PathExists(path + ".pend")) files.push_back(path + ".pend");
  return files;
}

std::vector<std::string> IndexLogFiles(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  return path.empty() ? std::vector<std::string>{} : indexset::LogFiles(path);
}

}  // namespace bvk
