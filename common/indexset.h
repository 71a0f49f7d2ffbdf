#pragma once
// The side files of a large message-id index file, kept as a log-structured merge: a new record
// is appended to a small log in arrival order; a full log is sealed (sorted) into a run; two runs
// of the same size are merged into one, and the oldest run into the index file itself once it
// holds half as many records as the file. A record is so rewritten O(log n) times however large
// the index grows, and no insert waits for a merge. A lookup consults the file, every run and the
// logs, through an in-memory table of id hashes per file (so it reads only the records it finds).
//
// Files beside the index file P, all in the index record form but the manifest:
//   P.set       the manifest: the runs that belong to the index and the first log that counts
//   P.run.<n>   sorted runs; their records change only by the undo of an insert
//   P.log.<n>   logs from the manifest's first one up; the highest is appended to, those below
//               it are full and wait to be sealed
//   P.set.next  the manifest of a merge that replaces P itself, valid once P is the new file
// Every change of the set is a new manifest renamed over the old one (after the files it names
// are flushed), so a crash leaves the old set or the new one, never a mix of both.
//
// Locks: lookups and appends run under P's PathLock (shared, exclusive), held by the caller.
// Changes of the set (sealing, merging, folding, undoing) take P's merge lock and then P's lock
// for the commit only; callers hold neither.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/msgindex.h"

namespace bvk::indexset {

constexpr int64_t kLogRecords = 4096;
// Records per log from now on (tests and benchmarks); 0 restores kLogRecords.
void SetLogRecords(int64_t records);

// A manifest exists: P is an index with side files. The caller holds P's lock.
bool IsStarted(const std::string& path);
// Makes P an index with side files (an old sorted side list "P.pend" becomes its first run).
// The caller holds P's exclusive lock.
bool Start(const std::string& path);

struct Match {
  enum Part { kFile, kRun, kLog } part = kFile;
  int64_t seq = 0;    // of the run or log
  int64_t index = 0;  // record number in its file
  IndexRecord record;
};
// Every record of the id, in the index's order: P's first, then the runs oldest first, then the
// logs. False when P has no side files (P is then searched as a plain file). The caller holds
// P's lock (either mode). `look`: the files are looked at even when the cache is current by its
// generation and the outside check (SetOutsideCheck), as before a change made from what is found.
bool Find(const std::string& path, std::string_view key, std::vector<Match>& out, bool look = false);
// As Find, from the cache alone and without P's lock, for a lookup that may miss a write going on
// at the same time: true when it answered (`out` then holds what it found, maybe nothing), false
// when the cache is not current by its generation and the outside check, or P has no side files.
// It never brings the cache up to the files.
bool FindInCurrentCache(const std::string& path, std::string_view key, std::vector<Match>& out);

// How long a lookup that finds the cache current (no write of this process to the index since it
// looked) does not look at the files again: the bound in which another process's writes are seen.
// The service sets kOutsideWriteBoundNs; 0, the default for tools and tests, looks every time.
void SetOutsideCheck(int64_t ns);

// Appends the encoded record to the current log; false with nothing changed when the write fails.
// A log that is full makes the next one current and sets `logFull`: Maintain is then due. The
// caller holds P's exclusive lock.
enum class AppendResult { kAppended, kFailed, kNotStarted };
AppendResult Append(const std::string& path, const uint8_t* record, bool* logFull = nullptr);

// Seals full logs and merges what is due, until nothing is; returns at once when another thread
// of the process does it already.
void Maintain(const std::string& path);
// Maintain, on the thread of the caller, or, once background maintenance is on, on a thread of
// its own, so that no store waits for a merge. The service turns it on; the thread ends with the
// process (after the merge it is doing) or when it is turned off.
void MaintainSoon(const std::string& path);
void SetBackgroundMaintenance(bool on);

// P rewritten as one sorted file holding every record for which `keep` is true (all when it is
// empty); the side files are emptied. False with the index as it was.
bool FoldAll(const std::string& path, const std::function<bool(const uint8_t*)>& keep = {});

// Adds a sorted file's records (in the index record form, e.g. a feed's run index folded by the
// caller) to P as its newest run; the file is consumed. False with both as they were. With
// `skipFiled`, records whose id and group P holds already are left out (the file may have been
// added before, by a merge cut off after its commit).
bool AddRun(const std::string& path, const std::string& sortedFile, bool skipFiled = false);

// Removes the one record of the id filed in the group, wherever it lies, in place (no new space
// is needed); true when found.
bool Remove(const std::string& path, std::string_view key, std::string_view group);
// Finishes a Remove that was cut off in any of P's files (recordslots::FinishCutRemoval); each
// file is read whole, so it is for a recovery that knows a removal was begun. False when a file
// could not be read or repaired.
bool FinishRemoval(const std::string& path);

// Calls `each` with every record of P and its side files, in no defined order; false when P has
// no side files or a read failed. The files are opened under P's shared lock and read after it:
// a store is not held up for the walk, and a record removed by an undo meanwhile may be seen or
// missed. The caller holds neither lock.
bool ForEachRecord(const std::string& path, const std::function<void(const uint8_t*)>& each);

// Every side file of P removed (P stays); the caller holds neither lock.
void DropSideFiles(const std::string& path);
// Bytes of P's side files.
int64_t SideBytes(const std::string& path);
// The sorted side files (runs) and the logs, as paths: for tools and tests.
std::vector<std::string> RunFiles(const std::string& path);
std::vector<std::string> LogFiles(const std::string& path);

}  // namespace bvk::indexset
