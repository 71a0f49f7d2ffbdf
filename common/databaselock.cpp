/*
 * Takes the flock on the database lock file under NewsPath, open for the object's life; Held tells
 * whether it was had.
 */
#include "common/databaselock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/lockrank.h"
#include "common/settings.h"
#include "platform/fs.h"

namespace bvk {

std::string DatabaseLockPath() { return JoinPath(Settings()->NewsPath, "database.lck"); }

DatabaseLock::DatabaseLock(Mode mode) {
  const std::string path = DatabaseLockPath();
  MakeDirectories(DirName(path));
  const int fd = OpenOwned(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Exclusive adds LOCK_NB, so a lock held by another process fails at once and leaves fd_ at -1.
  const int op = mode == kShared ? LOCK_SH : LOCK_EX | LOCK_NB;
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
  // Noted for lock ranking only once the flock is held.
  NoteLockTaken(LockRank::kDatabase, this, mode == kExclusive);
}

DatabaseLock::~DatabaseLock() {
  if (fd_ < 0) return;
  NoteLockReleased(LockRank::kDatabase, this);
  ::close(fd_);
}

}  // namespace bvk
