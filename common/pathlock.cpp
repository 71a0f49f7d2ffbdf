#include "common/pathlock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/lockrank.h"
#include "platform/fs.h"

namespace bvk {

// The holders of one path inside the process. `fd` is changed only by the thread that holds the
// path alone: a writer, or the first reader while the others wait for its flock.
struct PathLock::State {
  std::mutex mutex;
  std::condition_variable changed;
  int readers = 0;
  int waitingWriters = 0;
  int waiting = 0;  // threads in a wait, so that a release wakes only when someone waits
  bool writer = false;
  bool firstReaderPending = false;
  int readersFlock = 0;  // LOCK_SH or LOCK_EX while readers hold it, else 0
  // The flock (LOCK_SH, LOCK_EX) a holder left to the one waiting after it, else 0.
  int kept = 0;
  int handOvers = 0;  // in a row, see kMaxHandOvers
  int fd = -1;
  bool writable = false;  // the lock file is open for writing, so the process counts its takings
  // `seenTakings` is the count of exclusive takings in the open lock file (see kTakingsBytes) as
  // this process last left it or found it; `takingsKnown` says whether it is worth comparing
  // (false after an open, and while the file holds no count).
  uint64_t seenTakings = 0;
  std::atomic<bool> takingsKnown{false};
  std::atomic<uint64_t> writes{0};  // exclusive releases of the path (WriteGenerationOf)
  std::atomic<uint64_t> releases{0};  // of every exclusive lock, nested ones too (ExclusiveReleasesOf)
  std::atomic<uint64_t> flockEpoch{0};  // flocks taken anew (FlockEpochOf)
};

namespace {

std::atomic<int> keptFiles{0};
std::atomic<uint64_t> localWrites{0};

// Holders of the process that follow one another keep the flock between them, so a busy path costs
// no flock per holder; after this many in a row it is released all the same, so that other
// processes (the rebuild, the tools) are not kept out while the service is busy.
constexpr int kMaxHandOvers = 16;

void CloseLockFile(PathLock::State& s);

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<PathLock::State>> states;
};

// A child made by fork shares the parent's open lock files, and with them the parent's flocks:
// it opens its own. (The registry is held across the fork, so the child finds it consistent.)
Registry& Locks() {
  static Registry* registry = [] {
    auto* r = new Registry;
    ::pthread_atfork([] { Locks().mutex.lock(); }, [] { Locks().mutex.unlock(); },
                     [] {
                       Registry& child = Locks();
                       for (auto& [path, state] : child.states) {
                         CloseLockFile(*state);
                         state->kept = 0;
                         state->handOvers = 0;
                       }
                       keptFiles = 0;
                       child.mutex.unlock();
                     });
    return r;
  }();
  return *registry;
}

std::shared_ptr<PathLock::State> StateOf(const std::string& path) {
  Registry& r = Locks();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto& slot = r.states[path];
  if (!slot) slot = std::make_shared<PathLock::State>();
  return slot;
}

// What a thread knows of each path it locked: the state (so that a lock takes no mutex shared by
// all paths) and how deep it holds the path now.
struct Held {
  std::shared_ptr<PathLock::State> state;
  int depth = 0;
  int exclusive = 0;  // of the locks held now, the exclusive ones
  uint64_t hold = 0;  // of the outermost lock held now (ThisThreadHoldOf)
};
std::atomic<uint64_t> holds{0};
thread_local std::unordered_map<std::string, Held> heldByThread;

template <typename Ready>
void WaitFor(PathLock::State& s, std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return;
  ++s.waiting;
  s.changed.wait(lock, ready);
  --s.waiting;
}

// Wakes every waiting thread after the mutex is let go (the state lives as long as the process),
// so that the woken do not at once wait for the mutex of the thread that woke them: each looks
// again at what it waits for.
void WakeAll(PathLock::State& s, std::unique_lock<std::mutex>& lock) {
  if (s.waiting == 0) return;
  lock.unlock();
  s.changed.notify_all();
}

// When only writers wait, one of them can go and the others would only wake to wait again; it
// is woken under the mutex, while the waiting are those writers (a newcomer after the mutex
// could take a lone wake-up). Anybody else waiting: all are woken.
void WakeNext(PathLock::State& s, std::unique_lock<std::mutex>& lock) {
  if (s.waiting != 0 && s.waiting == s.waitingWriters) {
    s.changed.notify_one();
    return;
  }
  WakeAll(s, lock);
}

// A link in the lock file's place is never followed: the count would be written into its target.
int OpenLockFile(const std::string& lockFile, bool& writable) {
  int fd = OpenOwned(lockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  writable = fd >= 0;
  if (fd < 0 && errno != ELOOP) fd = OpenNoFollow(lockFile, O_RDONLY);
  return fd;
}

// The first eight bytes of a lock file count the exclusive flocks ever taken of it: every process
// adds one as soon as it holds the flock exclusively, before it writes anything under it (so one
// killed while it held the lock has counted its writes). A process that finds the count as it left
// it after its last hold knows that no other process has written under the lock since, nor removed
// the lock file (removers hold it exclusively): it skips the looks that another process's writes
// would need. A process that cannot write the lock file cannot count; it looks every time, and
// other processes do not see its own writes by the count.
// The count is read and written with pread and pwrite, never through a mapping: on a full file
// system a write fails with an error where a mapped page would end the process with SIGBUS. A
// file shorter than the count (new, or cut below) holds none; every process then looks every
// time until a writer has room to write one.
constexpr size_t kTakingsBytes = sizeof(uint64_t);

void CloseLockFile(PathLock::State& s) {
  s.takingsKnown = false;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

bool ReadTakings(int fd, uint64_t& count) {
  return ::pread(fd, &count, kTakingsBytes, 0) == static_cast<ssize_t>(kTakingsBytes);
}

// Where a count starts: a process may still remember a count of a file that was cut, and must
// not take the new one for it.
uint64_t FreshTakings() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec) +
         (static_cast<uint64_t>(::getpid()) << 40);
}

// Counts the exclusive flock just taken (`counted`: the file held a count, now in seenTakings).
// A count that cannot be written (a full file system) would let other processes miss this
// holder's writes: the file is cut to nothing instead, which needs no room, so that nobody goes
// by a count until one can be written again.
void CountTaking(PathLock::State& s, bool counted) {
  const uint64_t next = counted ? s.seenTakings + 1 : FreshTakings();
  if (::pwrite(s.fd, &next, kTakingsBytes, 0) == static_cast<ssize_t>(kTakingsBytes)) {
    s.seenTakings = next;
    s.takingsKnown = true;
    return;
  }
  (void)!::ftruncate(s.fd, 0);
  s.takingsKnown = false;
}

// Takes the flock for the process, opening the lock file (and its directory, which nearly always
// exists) when needed. A file that was removed before the flock was granted is no lock any more:
// another process locking the path now opens a new one. Unless the count shows that no other
// process held the flock exclusively since this one last did, the flock epoch moves on.
bool FlockFile(PathLock::State& s, const std::string& dataPath, int op) {
  const std::string lockFile = LockFileOf(dataPath);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (s.fd < 0) {
      s.fd = OpenLockFile(lockFile, s.writable);
      if (s.fd < 0) {
        MakeDirectories(DirName(dataPath));
        s.fd = OpenLockFile(lockFile, s.writable);
      }
      if (s.fd < 0) break;
      ++keptFiles;
    }
    int rc;
    while ((rc = ::flock(s.fd, op)) != 0 && errno == EINTR) {
    }
    if (rc != 0) break;
    uint64_t count = 0;
    const bool counted = s.writable && ReadTakings(s.fd, count);
    const bool same = counted && s.takingsKnown && count == s.seenTakings;
    if (!same) {
      struct stat st {};
      if (::fstat(s.fd, &st) != 0 || st.st_nlink == 0) {
        CloseLockFile(s);
        --keptFiles;
        continue;
      }
      s.flockEpoch.fetch_add(1, std::memory_order_relaxed);
      s.seenTakings = count;
      s.takingsKnown = counted;
    }
    if (op == LOCK_EX && s.writable) CountTaking(s, counted);
    return true;
  }
  s.flockEpoch.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Releases the process's flock; beyond the kept number the file is closed as well.
void Unflock(PathLock::State& s) {
  if (s.fd < 0) return;
  if (keptFiles.load() > kKeptLockFiles) {
    CloseLockFile(s);  // releases the flock
    --keptFiles;
    return;
  }
  ::flock(s.fd, LOCK_UN);
}

bool EndsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

LockRank RankOfPath(const std::string& path) {
  if (EndsWith(path, ".cat")) return LockRank::kCatalogFile;
  if (EndsWith(path, "/group.dat")) return LockRank::kGroupListFile;
  if (EndsWith(path, ".merge")) return LockRank::kIndexMergeFile;
  return LockRank::kDataFile;
}

}  // namespace

std::string LockFileOf(const std::string& dataPath) { return dataPath + ".lck"; }

void RemoveLockFile(const std::string& dataPath) {
  const std::string lockFile = LockFileOf(dataPath);
  StateOf(dataPath)->takingsKnown = false;
  // A process that keeps the file open finds the count moved at its next lock, and so the file
  // gone, also when the remover does not hold the lock; where the count cannot be written, the
  // file is cut so that it holds none, which that process notices as well.
  UniqueFd fd(OpenNoFollow(lockFile, O_RDWR));
  uint64_t count = 0;
  if (fd.fd >= 0 && ReadTakings(fd.fd, count)) {
    ++count;
    if (::pwrite(fd.fd, &count, kTakingsBytes, 0) != static_cast<ssize_t>(kTakingsBytes)) {
      (void)!::ftruncate(fd.fd, 0);
    }
  }
  ::unlink(lockFile.c_str());
}

bool ThisThreadHolds(const std::string& dataPath) {
  if (heldByThread.empty()) return false;
  auto it = heldByThread.find(dataPath);
  return it != heldByThread.end() && it->second.depth > 0;
}

uint64_t ExclusiveReleasesOf(const std::string& dataPath, int* pending) {
  auto it = heldByThread.find(dataPath);
  const bool held = it != heldByThread.end() && it->second.state;
  if (pending) *pending = held ? it->second.exclusive : 0;
  return (held ? it->second.state : StateOf(dataPath))->releases.load(std::memory_order_acquire);
}

uint64_t ThisThreadHoldOf(const std::string& dataPath) {
  if (heldByThread.empty()) return 0;
  auto it = heldByThread.find(dataPath);
  return it != heldByThread.end() && it->second.depth > 0 ? it->second.hold : 0;
}

uint64_t LocalWriteGeneration() { return localWrites.load(std::memory_order_acquire); }
void NoteLocalWrite() { localWrites.fetch_add(1, std::memory_order_acq_rel); }

const std::atomic<uint64_t>& WriteGenerationOf(const std::string& dataPath) {
  return StateOf(dataPath)->writes;  // states are never dropped
}

int ThreadsWaitingFor(const std::string& dataPath) {
  auto state = StateOf(dataPath);
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->waiting;
}

uint64_t FlockEpochOf(const std::string& dataPath) {
  auto it = heldByThread.find(dataPath);
  if (it == heldByThread.end() || it->second.depth == 0 || !it->second.state) return 0;
  return it->second.state->flockEpoch.load(std::memory_order_relaxed);
}

PathLock::PathLock(const std::string& dataPath, Mode mode)
    : PathLock(dataPath, mode, RankOfPath(dataPath)) {}

IndexFileLock::IndexFileLock(const std::string& indexPath, Mode mode)
    : PathLock(indexPath, mode, LockRank::kIndexFile) {}

PathLock::PathLock(const std::string& dataPath, Mode mode, LockRank rank)
    : path_(dataPath), mode_(mode), rank_(rank) {
  Held& held = heldByThread[path_];
  if (mode_ == kExclusive) ++held.exclusive;
  if (held.depth++ > 0) return;
  held.hold = holds.fetch_add(1, std::memory_order_relaxed) + 1;
  outer_ = true;
  NoteLockTaken(rank_, this, false, path_.c_str());
  if (!held.state) held.state = StateOf(path_);
  state_ = held.state;
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (mode_ == kExclusive) {
    ++s.waitingWriters;
    WaitFor(s, lock, [&] { return !s.writer && s.readers == 0; });
    --s.waitingWriters;
    s.writer = true;
    const int kept = s.kept;
    s.kept = 0;
    lock.unlock();
    // A kept shared flock is turned into the exclusive one, which lets go of it for a moment
    // (FlockFile then looks at the count as for a flock taken anew).
    locked_ = kept == LOCK_EX || FlockFile(s, path_, LOCK_EX);
    if (!locked_ && kept != 0) Unflock(s);
    return;
  }
  // Waiting writers go first, so a stream of readers cannot starve them.
  WaitFor(s, lock, [&] { return !s.writer && s.waitingWriters == 0 && !s.firstReaderPending; });
  if (s.readers++ == 0) {
    s.firstReaderPending = true;
    const int kept = s.kept;
    s.kept = 0;
    lock.unlock();
    // Either flock keeps other processes' writers out.
    const int flock = kept != 0 ? kept : FlockFile(s, path_, LOCK_SH) ? LOCK_SH : 0;
    lock.lock();
    s.readersFlock = flock;
    s.firstReaderPending = false;
    locked_ = flock != 0;
    WakeAll(s, lock);
    return;
  }
  locked_ = s.readersFlock != 0;
}

bool PathLock::Locked() const { return locked_; }

PathLock::~PathLock() {
  auto it = heldByThread.find(path_);
  // Counted before the lock is let go: a holder that takes the lock next must find the count
  // moved on, or it would take what another thread noted before this hold's writes as current.
  if (mode_ == kExclusive && it != heldByThread.end() && it->second.state) {
    it->second.state->releases.fetch_add(1, std::memory_order_acq_rel);
  }
  if (outer_) {
    NoteLockReleased(rank_, this);
    State& s = *state_;
    if (mode_ == kExclusive) {
      s.writes.fetch_add(1, std::memory_order_acq_rel);
      NoteLocalWrite();
      std::unique_lock<std::mutex> lock(s.mutex);
      if (locked_ && s.waiting > 0 && s.handOvers < kMaxHandOvers) {
        ++s.handOvers;
        s.kept = LOCK_EX;
      } else {
        lock.unlock();
        if (locked_) Unflock(s);
        lock.lock();
        s.handOvers = 0;
      }
      s.writer = false;
      WakeNext(s, lock);
    } else {
      std::unique_lock<std::mutex> lock(s.mutex);
      if (--s.readers == 0) {
        if (s.readersFlock != 0 && s.waiting > 0 && s.handOvers < kMaxHandOvers) {
          ++s.handOvers;
          s.kept = s.readersFlock;
        } else {
          if (s.readersFlock != 0) Unflock(s);
          s.handOvers = 0;
        }
        s.readersFlock = 0;
        WakeNext(s, lock);
      }
    }
  }
  if (it == heldByThread.end()) return;
  Held& held = it->second;
  --held.depth;
  if (mode_ == kExclusive) --held.exclusive;
}

}  // namespace bvk
