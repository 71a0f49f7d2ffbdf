#include "common/pathlock.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/fs.h"

namespace bvk {

namespace {

std::shared_mutex& MutexOf(const std::string& path) {
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<std::shared_mutex>> registry;
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = registry[path];
  if (!slot) slot = std::make_unique<std::shared_mutex>();
  return *slot;
}

thread_local std::map<std::string, int> heldByThread;

}  // namespace

std::string LockFileOf(const std::string& dataPath) { return dataPath + ".lck"; }

PathLock::PathLock(const std::string& dataPath, Mode mode) : path_(dataPath), mode_(mode) {
  int& depth = heldByThread[path_];
  if (depth++ > 0) return;
  outer_ = true;
  if (mode_ == kExclusive) {
    MutexOf(path_).lock();
  } else {
    MutexOf(path_).lock_shared();
  }
  const std::string lockFile = LockFileOf(path_);
  const FileLock::Mode fileMode = mode_ == kExclusive ? FileLock::kExclusive : FileLock::kShared;
  fileLock_ = std::make_unique<FileLock>(lockFile, fileMode);
  if (!fileLock_->Locked()) {
    // The directory is made only when the lock file could not be: it nearly always exists.
    MakeDirectories(DirName(path_));
    fileLock_ = std::make_unique<FileLock>(lockFile, fileMode);
  }
  locked_ = fileLock_->Locked();
}

bool PathLock::Locked() const { return locked_; }

PathLock::~PathLock() {
  if (outer_) {
    fileLock_.reset();
    if (mode_ == kExclusive) {
      MutexOf(path_).unlock();
    } else {
      MutexOf(path_).unlock_shared();
    }
  }
  auto it = heldByThread.find(path_);
  if (it != heldByThread.end() && --it->second == 0) heldByThread.erase(it);
}

}  // namespace bvk
