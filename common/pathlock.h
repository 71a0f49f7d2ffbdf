#pragma once
// Serialises the writers of one data file: a mutex per path inside the process and an advisory
// flock on a sibling lock file between processes (the sibling is never replaced, so the lock
// survives the rename that replaces the data file). A thread that already holds the lock of a
// path may take it again (nested operations); the inner lock is then a no-op.
#include <memory>
#include <string>

namespace bvk {

class FileLock;

class PathLock {
 public:
  enum Mode { kShared, kExclusive };
  explicit PathLock(const std::string& dataPath, Mode mode = kExclusive);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  // False when the lock file could not be opened or locked.
  bool Locked() const;

 private:
  std::string path_;
  Mode mode_;
  bool outer_ = false;
  bool locked_ = true;
  std::unique_ptr<FileLock> fileLock_;
};

// The sibling file that carries the flock of a data file.
std::string LockFileOf(const std::string& dataPath);

}  // namespace bvk
