#pragma once
// Serialises the writers of one data file: a reader-writer lock per path inside the process and
// an advisory flock on a sibling lock file between processes (the sibling is never replaced, so
// the lock survives the rename that replaces the data file). A thread that already holds the lock
// of a path may take it again (nested operations); the inner lock is then a no-op.
//
// The lock file of a busy path stays open between locks, so a lock costs the flock and its
// release, not an open and a close each time. The process flocks the file once for all of its
// holders of a path: the first shared holder takes the shared flock and the last one releases it.
// A lock file that was removed while it was open (RemoveLockFile; another process's removal shows
// in the count below) is opened again before it is relied on. At most kKeptLockFiles lock files
// stay open; paths beyond them open theirs for each lock.
// The lock file counts the exclusive flocks taken of it, so that a process sees at its next flock
// whether another one has held the lock exclusively since (FlockEpochOf). A full file system
// never makes a lock fail or end the process: where the count cannot be written, nobody goes by
// it and every process looks at the files at each flock.
// A holder that another thread of the process waits for hands its flock over instead of releasing
// it (a writer's covers readers too; a shared one is turned into the exclusive one for a writer), a
// bounded number of times in a row, so that other processes get their turn.
// Each lock has its rank in the lock order (common/lockrank.h): a catalog (".cat"), a group's list
// ("group.dat") and an index set's merge lock (".merge") are known by their names, index files are
// locked as IndexFileLock, any other file ranks as a record file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace bvk {

enum class LockRank : int;

constexpr int kKeptLockFiles = 128;

class PathLock {
 public:
  enum Mode { kShared, kExclusive };
  explicit PathLock(const std::string& dataPath, Mode mode = kExclusive);
  PathLock(const std::string& dataPath, Mode mode, LockRank rank);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  // False when the lock file could not be opened or locked (the lock inside the process is
  // held all the same). A symbolic link in the lock file's place is never opened: it is noted
  // (RefusedLinks) and the lock is not had.
  bool Locked() const;

  struct State;

 private:
  std::string path_;
  Mode mode_;
  LockRank rank_;
  bool outer_ = false;
  bool locked_ = true;
  std::shared_ptr<State> state_;
};

// The lock of index.dat or one of its variants (or of their work files).
class IndexFileLock : public PathLock {
 public:
  explicit IndexFileLock(const std::string& indexPath, Mode mode = kExclusive);
};

// Moves on whenever this process releases an exclusive PathLock (before the release, after the
// writes made under it) or a writer without a lock calls NoteLocalWrite: a cache that skips
// looking at its files while the generation stays the same misses no write of this process.
// A reader that holds the file's lock looks at the file in any case (it may be about to write
// what it read, and another process may have written just before it took the lock).
uint64_t LocalWriteGeneration();
void NoteLocalWrite();
// The same for one path: moves on whenever this process releases an exclusive lock of that path
// (before the release). The counter lives as long as the process.
const std::atomic<uint64_t>& WriteGenerationOf(const std::string& dataPath);
// Moves on at the release of every exclusive lock of the path, nested ones included (a writer of
// the file takes its own lock even inside its caller's). `pending`, when given, receives how many
// of the calling thread's locks of the path held now will move it on at their release.
uint64_t ExclusiveReleasesOf(const std::string& dataPath, int* pending = nullptr);
// How soon a cache that goes by the generation sees a write of another process.
constexpr int64_t kOutsideWriteBoundNs = 1000000000;
// For a thread that holds the path's lock (0 otherwise): moves on whenever this process takes the
// path's flock anew and another process may have held it exclusively since this one last did (by
// the count in the lock file), and on every flock taken anew where the count cannot be kept. While
// it stays the same, no other process wrote under the lock; what the process knows of the files
// then (but for its own writes, see WriteGenerationOf) is still true.
uint64_t FlockEpochOf(const std::string& dataPath);
// Tests: how many threads of the process wait for the path's lock now.
int ThreadsWaitingFor(const std::string& dataPath);
// True while the calling thread holds the lock of the path (either mode).
bool ThisThreadHolds(const std::string& dataPath);
// Names the calling thread's present hold of the path (from its outermost lock's taking to its
// release; either mode), unique in the process; 0 while it does not hold the path. What the thread
// read of the files during one hold stays true for the hold but for its own writes.
uint64_t ThisThreadHoldOf(const std::string& dataPath);

// The sibling file that carries the flock of a data file. Its first eight bytes count the
// exclusive flocks taken of it, by which a process sees whether another one has held the lock
// since (see FlockEpochOf).
std::string LockFileOf(const std::string& dataPath);
// Removes the lock file of a data file that goes (its holder does, or nobody holds it): the
// processes that keep it open open the new one at their next lock.
void RemoveLockFile(const std::string& dataPath);

}  // namespace bvk
