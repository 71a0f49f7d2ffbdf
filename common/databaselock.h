#pragma once
// Who holds the article database as a whole. The service keeps a shared flock on
// NewsPath/"database.lck" for its whole life; an offline tool that changes the database (the
// rebuild utility) takes it exclusively without waiting, so the two never run side by side.
// The per-file PathLocks still serialise the single writes.
#include <string>

namespace bvk {

// NewsPath + "/database.lck".
std::string DatabaseLockPath();

class DatabaseLock {
 public:
  enum Mode { kShared, kExclusive };
  // kShared waits for an exclusive holder to finish; kExclusive never waits.
  explicit DatabaseLock(Mode mode);
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace bvk
