#pragma once
// The changes of a message-id index's set of files (common/indexset): a full log sealed into a
// run, two runs merged, the oldest run merged into P itself, and the merges of the whole set and
// of an added file, each written to a new file and then committed by a new manifest. Only the
// index set uses these.
//
// Invariants: a merge writes only files the manifest in force does not name (a new run, P.new)
// and flushes them before the commit; the commit renames the new manifest in under P's
// exclusive lock, and only then are the consumed files removed. A crash at any point leaves the
// old set or the new one. Of equal ids a merge keeps the order of its inputs (the older first),
// and it writes ids without angle brackets. One thread per process changes a set at a time
// (MaintainerMutexOf), and the merge lock keeps other processes out.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/indexlookup.h"
#include "common/indexmanifest.h"
#include "platform/fs.h"

namespace bvk::indexset {

// One input of a merge in id order: a sorted file read in blocks, or a log sorted in memory.
class Input {
 public:
  static std::unique_ptr<Input> Sorted(const std::string& file);
  static std::unique_ptr<Input> Log(const std::string& file);
  bool Done() const { return pos_ >= count_; }
  const uint8_t* Current() const { return buf_.data() + pos_ * kRec; }
  void Advance() {
    if (++pos_ >= count_ && !whole_) Fill();
  }
  bool Failed() const { return failed_; }

 private:
  Input() = default;
  void Fill();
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
  explicit Output(const std::string& file);
  bool Opened() const { return hashed_->fd.ok(); }
  void Put(const uint8_t* rec);
  int64_t Written() const { return written_; }
  // Flushed to the disk; the hash table then ready. False (and the file removed) on a failure.
  bool Finish();
  void Abandon();
  std::shared_ptr<HashedFile> Hashed() const { return hashed_; }
  uint64_t Inode() const;

 private:
  void Flush();
  std::string file_;
  std::shared_ptr<HashedFile> hashed_;
  std::vector<uint8_t> buf_;
  int64_t offset_ = 0, written_ = 0;
  bool ok_ = true;
};

// Merges the inputs (of equal ids the earlier input first) into the output, with only the
// records `keep` takes (all when it is empty); false on a failed read.
bool MergeInto(std::vector<std::unique_ptr<Input>>& inputs, Output& out,
               const std::function<bool(const uint8_t*)>& keep);

// The mutex of the one thread of this process that changes P's set.
std::mutex& MaintainerMutexOf(const std::string& path);

struct Plan {
  enum Kind { kNone, kSeal, kMergeRuns, kMergeFile } kind = kNone;
  Manifest manifest;
  int64_t logSeq = 0;   // kSeal
  size_t firstRun = 0;  // kMergeRuns: runs firstRun and firstRun + 1; kMergeFile: run 0
};

// What is due: the oldest full log sealed; else the newest two runs of which the older is not
// larger merged; else the oldest run into P once it holds half of P's records.
Plan PlanStep(const std::string& path, const Manifest& m, int64_t fileRecords);
// Carries the step out and commits it; false with the set as it was. The caller holds the merge
// lock and not P's lock.
bool Execute(const std::string& path, const Plan& plan);

int64_t RecordsOf(const std::string& file);

// Renames the flushed P.set.next over P.set (after `before`, e.g. P's own replacement) under
// P's exclusive lock, and updates the cache with `update`.
bool Commit(const std::string& path, const Manifest& m, const std::function<bool()>& before,
            const std::function<void(Cache&)>& update);

}  // namespace bvk::indexset
