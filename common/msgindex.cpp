#include "common/msgindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "common/groupname.h"
#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/recordslots.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

constexpr int64_t kRec = kIndexRecordSize;
constexpr size_t kIdWidth = 128;
constexpr size_t kStreamRecords = 2048;

using Bytes = std::vector<uint8_t>;

std::string_view IdOf(const uint8_t* rec) {
  const void* nul = std::memchr(rec, 0, kIdWidth);
  size_t len = nul ? static_cast<const uint8_t*>(nul) - rec : kIdWidth;
  return {reinterpret_cast<const char*>(rec), len};
}


int64_t RecordsIn(int fd) { return recordslots::Count(fd, kIndexRecordSize); }

bool ReadAt(int fd, int64_t index, uint8_t* rec) {
  return ::pread(fd, rec, kRec, index * kRec) == kRec;
}


// First record whose id equals the key: halve while the range holds more than 15 records, then
// scan; -1 when absent.
int64_t FindFirst(int fd, std::string_view key) {
  int64_t n = RecordsIn(fd);
  if (n == 0) return -1;
  uint8_t rec[kRec];
  int64_t lo = 0, hi = n - 1;
  while (hi - lo >= 15) {
    int64_t mid = (lo + hi) / 2;
    if (!ReadAt(fd, mid, rec)) return -1;
    int c = CompareNoCase(key, IdOf(rec));
    if (c == 0) {
      while (mid > 0 && ReadAt(fd, mid - 1, rec) && EqualsNoCase(IdOf(rec), key)) --mid;
      return mid;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  for (int64_t i = lo; i <= hi; ++i) {
    if (!ReadAt(fd, i, rec)) return -1;
    if (EqualsNoCase(IdOf(rec), key)) return i;
  }
  return -1;
}

// Index of the first record whose id does not compare below the key (n when none).
int64_t LowerBound(int fd, int64_t n, std::string_view key) {
  uint8_t rec[kRec];
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    int64_t mid = (lo + hi) / 2;
    if (!ReadAt(fd, mid, rec)) return mid;
    if (CompareNoCase(IdOf(rec), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Slot p keeps the order when the record before it is <= key and the one at it is >= key.
bool FitsAt(int fd, int64_t n, int64_t p, std::string_view key) {
  if (p < 1 || p > n) return false;
  uint8_t rec[kRec];
  if (!ReadAt(fd, p - 1, rec) || CompareNoCase(IdOf(rec), key) > 0) return false;
  if (p == n) return true;
  return ReadAt(fd, p, rec) && CompareNoCase(IdOf(rec), key) >= 0;
}

// Sorted slot of the key in a file of n records: the hint slot when it still fits, the end when
// the last record is <= key, otherwise a binary search.
int64_t InsertSlot(int fd, int64_t n, std::string_view key, int64_t hintSlot) {
  if (hintSlot >= 0 && FitsAt(fd, n, hintSlot, key)) return hintSlot;
  uint8_t rec[kRec];
  if (ReadAt(fd, n - 1, rec) && CompareNoCase(IdOf(rec), key) <= 0) return n;
  return LowerBound(fd, n, key);
}

bool InsertAt(int fd, int64_t n, int64_t slot, const Bytes& rec) {
  return recordslots::InsertAt(fd, kIndexRecordSize, n, slot, rec.data());
}

// Sequential reader of one sorted file in big blocks.
class Stream {
 public:
  explicit Stream(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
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
  void Add(const std::string& path) { streams_.push_back(std::make_unique<Stream>(path)); }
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
  std::vector<std::unique_ptr<Stream>> streams_;
};

// Buffered writer of a work file; records are stripped of angle brackets on the way.
class WorkFile {
 public:
  explicit WorkFile(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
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

// Merges the side list into the file; the caller holds the file's lock.
bool FoldPending(const std::string& path) {
  std::string pend = path + ".pend";
  if (!PathExists(pend)) return true;
  MergedStream in;
  in.Add(path);
  in.Add(pend);
  WorkFile out(WorkNameOf(path));
  if (!out.Opened()) return false;
  for (Stream* s; (s = in.Next()) != nullptr; s->Advance()) out.Put(s->Current());
  if (!out.Commit(path)) return false;
  ::unlink(pend.c_str());
  return true;
}

bool LockedFlush(const std::string& path) {
  PathLock lock(path);
  return FoldPending(path);
}

}  // namespace

int64_t IndexPendingLimit(int64_t mainRecords) {
  return std::max<int64_t>(1024, 2 * static_cast<int64_t>(std::sqrt(double(mainRecords))));
}

std::vector<uint8_t> EncodeIndexRecord(const IndexRecord& record) {
  RecordWriter w(kIndexRecordSize);
  w.Text(record.messageId, 128);
  w.Text(record.group, 128);
  w.Text(record.feed, 128);
  w.Text(record.fileName, 50);
  return w.Data();
}

IndexRecord DecodeIndexRecord(const uint8_t* bytes) {
  RecordReader r(bytes, kIndexRecordSize);
  IndexRecord rec;
  rec.messageId = r.Text(128);
  rec.group = r.Text(128);
  rec.feed = r.Text(128);
  rec.fileName = r.Text(50);
  return rec;
}

std::string StripAngleBrackets(std::string_view id) {
  if (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return std::string(id);
}

std::string IndexFilePath(const std::string& fileName) {
  if (!IsPlainFileName(fileName)) return {};
  return JoinPath(Settings()->NewsPath, fileName);
}

std::string IndexPendingName(const std::string& fileName) { return fileName + ".pend"; }

int64_t IndexFind(std::string_view messageId, const std::string& fileName, IndexRecord& out,
                  int64_t start) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return -1;
  std::string key = StripAngleBrackets(messageId);
  PathLock lock(path, PathLock::kShared);
  UniqueFd mainFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  uint8_t rec[kRec];
  auto take = [&](int64_t offset) {
    out = DecodeIndexRecord(rec);
    return offset;
  };
  if (start >= 0 && start < kIndexPendingBase) {
    int64_t next = start / kRec + 1;
    if (mainFd.ok() && ReadAt(mainFd.fd, next, rec) && EqualsNoCase(IdOf(rec), key)) {
      return take(next * kRec);
    }
  } else if (start < 0 && mainFd.ok()) {
    int64_t i = FindFirst(mainFd.fd, key);
    if (i >= 0 && ReadAt(mainFd.fd, i, rec)) return take(i * kRec);
  }
  UniqueFd pendFd(::open((path + ".pend").c_str(), O_RDONLY | O_CLOEXEC));
  if (!pendFd.ok()) return -1;
  if (start >= kIndexPendingBase) {
    int64_t next = (start - kIndexPendingBase) / kRec + 1;
    if (ReadAt(pendFd.fd, next, rec) && EqualsNoCase(IdOf(rec), key)) {
      return take(kIndexPendingBase + next * kRec);
    }
    return -1;
  }
  int64_t i = FindFirst(pendFd.fd, key);
  if (i >= 0 && ReadAt(pendFd.fd, i, rec)) return take(kIndexPendingBase + i * kRec);
  return -1;
}

int64_t IndexInsert(const std::string& fileName, IndexRecord& record, int64_t hint) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return -1;
  record.messageId = StripAngleBrackets(record.messageId);
  Bytes enc = EncodeIndexRecord(record);
  std::string_view key = IdOf(enc.data());
  PathLock lock(path);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return -1;
  int64_t n = RecordsIn(fd.fd);
  if (n == 0) return recordslots::Append(fd.fd, kIndexRecordSize, 0, enc.data()) ? 0 : -1;
  int64_t mainHint = hint >= 0 && hint < kIndexPendingBase ? hint / kRec + 1 : -1;
  int64_t slot = InsertSlot(fd.fd, n, key, mainHint);
  if (slot == n || n <= kIndexDirectLimit) {
    return InsertAt(fd.fd, n, slot, enc) ? slot * kRec : -1;
  }
  std::string pend = path + ".pend";
  UniqueFd pfd(::open(pend.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!pfd.ok()) return -1;
  int64_t pn = RecordsIn(pfd.fd);
  int64_t pendHint = hint >= kIndexPendingBase ? (hint - kIndexPendingBase) / kRec + 1 : -1;
  int64_t pslot = pn == 0 ? 0 : InsertSlot(pfd.fd, pn, key, pendHint);
  if (!InsertAt(pfd.fd, pn, pslot, enc)) return -1;
  if (pn + 1 < IndexPendingLimit(n)) return kIndexPendingBase + pslot * kRec;
  // The side list is full: merge it into the file. The caller's next hint then points into the
  // merged file; it is checked before use like every hint.
  if (!FoldPending(path)) return kIndexPendingBase + pslot * kRec;
  UniqueFd merged(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int64_t at = merged.ok() ? FindFirst(merged.fd, key) : -1;
  return at >= 0 ? at * kRec : 0;
}

bool IndexDelete(std::string_view messageId, const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  std::string key = StripAngleBrackets(messageId);
  PathLock lock(path);
  FoldPending(path);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) return false;
  int64_t n = RecordsIn(fd.fd);
  if (n == 0) return false;
  int64_t first = FindFirst(fd.fd, key);
  if (first < 0) return true;
  uint8_t rec[kRec];
  int64_t end = first + 1;
  while (end < n && ReadAt(fd.fd, end, rec) && EqualsNoCase(IdOf(rec), key)) ++end;
  // Moving the later records down needs no new space; a failed cut leaves a duplicate tail.
  recordslots::RemoveRange(fd.fd, kIndexRecordSize, n, first, end);
  return true;
}

bool IndexRemove(std::string_view messageId, std::string_view group, const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  if (path.empty()) return false;
  std::string key = StripAngleBrackets(messageId);
  PathLock lock(path);
  // The record may lie in the file or in its side list; neither is rewritten whole, so the
  // removal works on a full disk too.
  for (const std::string& file : {path, path + ".pend"}) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) continue;
    int64_t n = RecordsIn(fd.fd);
    uint8_t rec[kRec];
    for (int64_t i = FindFirst(fd.fd, key); i >= 0 && i < n && ReadAt(fd.fd, i, rec) &&
                                             EqualsNoCase(IdOf(rec), key);
         ++i) {
      if (EqualsNoCase(DecodeIndexRecord(rec).group, group)) {
        return recordslots::RemoveRange(fd.fd, kIndexRecordSize, n, i, i + 1);
      }
    }
  }
  return false;
}

bool IndexMerge(const std::string& sourceName, const std::string& targetName) {
  std::string source = IndexFilePath(sourceName), target = IndexFilePath(targetName);
  if (source.empty() || target.empty() || source == target) return false;
  // Locks in path order, so two merges of the same pair cannot deadlock.
  PathLock first(std::min(source, target));
  PathLock second(std::max(source, target));
  bool sourceThere = PathExists(source) || PathExists(source + ".pend");
  bool targetThere = PathExists(target) || PathExists(target + ".pend");
  if (!sourceThere) return false;
  if (!targetThere) {
    if (!FoldPending(source)) return false;
    return ::rename(source.c_str(), target.c_str()) == 0;
  }
  MergedStream in;
  in.Add(target);
  in.Add(target + ".pend");
  in.Add(source);
  in.Add(source + ".pend");
  WorkFile out(WorkNameOf(target));
  if (!out.Opened()) return false;
  for (Stream* s; (s = in.Next()) != nullptr; s->Advance()) out.Put(s->Current());
  if (!out.Commit(target)) return false;
  for (const std::string& gone : {target + ".pend", source, source + ".pend"}) {
    ::unlink(gone.c_str());
  }
  return true;
}

bool IndexSubtract(const std::string& listName, const std::string& targetName) {
  std::string list = IndexFilePath(listName), target = IndexFilePath(targetName);
  if (list.empty() || target.empty() || list == target) return false;
  PathLock first(std::min(list, target));
  PathLock second(std::max(list, target));
  if (!PathExists(target)) return false;
  MergedStream targetIn, listIn;
  targetIn.Add(target);
  targetIn.Add(target + ".pend");
  listIn.Add(list);
  listIn.Add(list + ".pend");
  if (!listIn.AnyOpened()) return false;
  std::string workPath = JoinPath(Settings()->NewsPath, "index.$$$");
  PathLock workLock(workPath);
  WorkFile out(workPath);
  if (!out.Opened()) return false;
  // The list records of the current target id, by group.
  std::string runId;
  std::vector<std::string> runGroups;
  bool haveRun = false;
  Stream* l = listIn.Next();
  for (Stream* t; (t = targetIn.Next()) != nullptr; t->Advance()) {
    std::string_view id = IdOf(t->Current());
    if (!haveRun || !EqualsNoCase(id, runId)) {
      while (l && CompareNoCase(IdOf(l->Current()), id) < 0) {
        l->Advance();
        l = listIn.Next();
      }
      runId.assign(id);
      runGroups.clear();
      haveRun = true;
      while (l && EqualsNoCase(IdOf(l->Current()), id)) {
        runGroups.push_back(DecodeIndexRecord(l->Current()).group);
        l->Advance();
        l = listIn.Next();
      }
    }
    std::string group = DecodeIndexRecord(t->Current()).group;
    bool listed = false;
    for (const auto& g : runGroups) listed = listed || EqualsNoCase(g, group);
    if (!listed) out.Put(t->Current());
  }
  if (!out.Commit(target)) return false;
  for (const std::string& gone : {target + ".pend", list, list + ".pend"}) ::unlink(gone.c_str());
  return true;
}

bool IndexFlushPending(const std::string& fileName) {
  std::string path = IndexFilePath(fileName);
  return !path.empty() && LockedFlush(path);
}

}  // namespace bvk
