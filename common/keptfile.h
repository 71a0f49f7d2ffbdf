#pragma once
// Data files kept open for the writers that hold their PathLock exclusively (the article lists,
// the catalogs), shared by the threads of the process, with what the last writer knew of the file
// when it let the lock go: its size, and whatever the caller keeps beside it.
//
// That knowledge is used without a look at the file while it is current: no other process has held
// the lock exclusively since (FlockEpochOf stayed) and no other hold of this process has written
// (WriteGenerationOf is the one the last writer's release made). Otherwise the kept descriptor is
// checked to be linked still (a file replaced by a rename, or removed, is opened again) and the
// caller looks at the file. A table holds at most its capacity of files; one in use by a holder
// stays open until that holder is done with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "platform/fs.h"

namespace bvk {

struct KeptFile {
  UniqueFd fd;
  off_t size = 0;  // as the last writer left it; valid while current
};

class KeptFiles {
 public:
  explicit KeptFiles(size_t capacity);
  ~KeptFiles();
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  struct Use {
    std::shared_ptr<KeptFile> file;  // null when the file cannot be opened (errno)
    bool current = false;            // what was noted at the last release still holds
  };
  // For the thread that holds `path`'s lock exclusively. A file opened or found not current has
  // its size looked at (fstat) again.
  Use Open(const std::string& path);
  // After the holder's write: `file` as it stands now is what the release leaves. Held in a
  // nested hold of the path (where the release comes later), nothing is noted.
  void Noted(const std::string& path, const std::shared_ptr<KeptFile>& file);
  // The file is not to be trusted any more (a failed write, a replacement by this holder).
  void Forget(const std::string& path);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

}  // namespace bvk
