#pragma once
// Data files kept open for the writers that hold their PathLock exclusively (the article lists,
// the catalogs), shared by the threads of the process, with what the last writer knew of the file
// when it let the lock go: its size, and whatever the caller keeps beside it.
//
// That knowledge is used without a look at the file while it is current: no other process has held
// the lock exclusively since (FlockEpochOf stayed) and no exclusive lock of the path was let go in
// this process but the noting holder's own (ExclusiveReleasesOf): every writer of these files takes
// the path's lock itself, also inside its caller's, so a write of another thread, or of the same
// holder by other means, makes it not current. Otherwise the kept descriptor is checked to be
// linked still (a file replaced by a rename, or removed, is opened again) and the caller looks at
// the file. A table holds at most its capacity of files; one in use by a holder stays open until
// that holder is done with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace bvk {

// What a holder keeps beside a kept file of its own knowledge: of the file, or of files that are
// written only under the same path's lock (a list's side files). Forgotten when not current.
struct KeptBeside {
  virtual ~KeptBeside() = default;
};

// Changed only by a holder of the path's exclusive lock. While not current, only `fd` is.
struct KeptFile {
  UniqueFd fd;
  FileIdentity state;  // as the last writer left it (from an fstat when not current)
  // Records the holders read or wrote, by index, as the file holds them (a fixed-size record
  // file's); emptied when not current.
  std::unordered_map<int64_t, std::vector<uint8_t>> records;
  // Where keys were found lately (a record file's key: its index); may be stale, to be checked.
  std::unordered_map<std::string, int64_t> places;
  // Emptied when not current.
  std::unique_ptr<KeptBeside> beside;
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
  // its state looked at (fstat) again and its records and what is kept beside it forgotten.
  Use Open(const std::string& path);
  // After the holder's write: `file` as it stands now is what the release of the holder's locks
  // of the path leaves.
  void Noted(const std::string& path, const std::shared_ptr<KeptFile>& file);
  // The file is not to be trusted any more (a failed write, a replacement by this holder).
  void Forget(const std::string& path);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

}  // namespace bvk
