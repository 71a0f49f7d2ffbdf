#pragma once
// What this process knows of a message-id index with side files (common/indexset), so that a
// lookup reads only the records whose id hash matches: per sorted file (P, a run) its id hashes
// sorted with their record numbers, per log its hashes in file order, and the manifest, each
// held while the files are in the state it was read from. Only the index set uses these.
//
// Invariants: the cache of a path is changed only under its mutex (exclusive), and under P's lock
// (the caller's); lookups that find it current read it under the shared mutex side by side. It is
// current while P's write generation (WriteGenerationOf: this process's writes of the index, all
// made under P's exclusive lock) is the one it was checked at, and, for other processes' writes,
// for the outside check interval after that (SetIndexOutsideCheck; 0 looks at every lookup). A sorted file's table is never changed once built: a file that changes in place
// (the undo of an insert) is dropped from the cache and read again, a replaced one is a new
// table. A log's table only grows with the log; a log that shrank is read again whole.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/indexmanifest.h"
#include "common/lockrank.h"
#include "common/msgindex.h"
#include "platform/fs.h"

namespace bvk::indexset {

constexpr int64_t kRec = kIndexRecordSize;
constexpr int64_t kBlockRecords = 2048;  // records read or written at a time

// The id of an encoded index record, and its hash (the same for ids that differ only in case).
std::string_view IdOf(const uint8_t* rec);
uint64_t HashId(std::string_view id);
std::string_view GroupOf(const uint8_t* rec);

// Passes each id and group once in a stream in id order, so that a merge done twice (a crash or
// a failed unlink after its commit left the merged file in place) adds nothing the second time.
class RepeatFilter {
 public:
  bool First(const uint8_t* rec);

 private:
  std::string id_;
  std::vector<std::string> groups_;
};

// Records per log (SetLogRecords).
int64_t LogRecords();

// A sorted file (P or a run): hashes sorted with their record numbers.
struct HashedFile {
  UniqueFd fd;
  std::vector<std::pair<uint64_t, uint32_t>> byHash;

  explicit HashedFile(int f) : fd(f) {}
  void Sort();
  // Reads the whole file's hashes; false on a failed read.
  bool Load();
  template <typename Fn>
  void ForEachCandidate(uint64_t h, Fn&& fn) const {
    auto it = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(h, uint32_t{0}));
    for (; it != byHash.end() && it->first == h; ++it) fn(int64_t{it->second});
  }
};

// A log: hashes in file order, extended as the file grows (appends push onto `hashes`).
struct LogFile {
  UniqueFd fd;
  std::vector<uint64_t> hashes;

  explicit LogFile(int f) : fd(f) {}
  int64_t Records() const { return static_cast<int64_t>(hashes.size()); }
  // Reads the records appended since the last call; a file that shrank is read again whole.
  bool Refresh();
  // A record appended by this process.
  void Add(uint64_t h);
  // Appends to `at` the record numbers whose hash is `h`, in file order, without a walk over
  // every hash of the log (the positions by hash follow `hashes` at every change).
  void Matching(uint64_t h, std::vector<int64_t>& at) const;

 private:
  void IndexNew();
  std::unordered_multimap<uint64_t, uint32_t> byHash_;
  size_t indexed_ = 0;  // hashes[0, indexed_) are in byHash_
};

struct Cache {
  RankedSharedMutex mutex{LockRank::kIndexCache};
  const std::atomic<uint64_t>* writes = nullptr;  // P's write generation
  // When the files were last looked at: the generation then and the monotonic time.
  bool checked = false;
  uint64_t checkedWrites = 0;
  int64_t checkedNs = 0;
  // The hold of P's lock (ThisThreadHoldOf) during which the files were last looked at and after
  // which only the holder's own writes, each brought into the cache, came; 0 after a change that
  // leaves the cache to be brought up to the files again.
  uint64_t lookedHold = 0;
  // The flock epoch (FlockEpochOf) in which the files were last looked at, 0 as lookedHold: a
  // later hold in the same epoch need not look again while the cache is checked at the generation.
  uint64_t lookedEpoch = 0;
  // For a holder of P's lock (hold and epoch as ThisThreadHoldOf and FlockEpochOf give them, at
  // generation `writes`): the files need no look, as they were looked at during this hold, or in
  // an earlier hold of the same flock epoch with no write of the process since that the cache
  // does not hold.
  bool KnownInHold(uint64_t hold, uint64_t epoch, uint64_t writes) const {
    return hold != 0 && manifest &&
           (lookedHold == hold || (epoch != 0 && lookedEpoch == epoch && checked && checkedWrites == writes));
  }
  void ForgetLook() { lookedHold = lookedEpoch = 0; }
  std::optional<FileIdentity> setId, fileId;
  std::optional<Manifest> manifest;
  std::shared_ptr<HashedFile> file;
  std::map<int64_t, std::shared_ptr<HashedFile>> runs;
  std::map<int64_t, std::shared_ptr<LogFile>> logs;
  void Reset();
};

// The one cache of the path in this process, as the calling thread holds it (valid while the
// thread runs).
const std::shared_ptr<Cache>& CacheOf(const std::string& path);

// The states of P.set (or P.set.next) and of P.
struct Identities {
  std::optional<FileIdentity> set, file;
};
// Looked at before the cache's mutex is taken, so that lookups do not wait on one another's
// system calls.
Identities IdentitiesOf(const std::string& path);

// Brings the cache up to the files; the caller holds P's lock and the cache's mutex. False when
// P has no manifest.
bool Refresh(const std::string& path, Cache& c, const Identities& ids);
bool Refresh(const std::string& path, Cache& c);

bool ReadRecord(int fd, int64_t index, uint8_t* rec);

// The interval SetOutsideCheck (common/indexset.h) set.
int64_t OutsideCheckNs();

}  // namespace bvk::indexset
