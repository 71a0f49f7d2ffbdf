/*
 * Keeps one open descriptor per path in a bounded table, together with the lock counters seen when
 * a writer noted its write. Open compares those counters with the path's present ones to tell the
 * holder whether its kept knowledge still holds; otherwise it refreshes the file's identity and
 * clears what was kept. Noted records the counters that the holder's own releases will leave, and
 * Forget zeroes the epoch so that the next Open looks at the file again.
 */
#include "common/keptfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unordered_map>

#include "common/lockrank.h"
#include "common/pathlock.h"

namespace bvk {

namespace {

struct Entry {
  std::shared_ptr<KeptFile> file;
  uint64_t epoch = 0;   // FlockEpochOf at the noted write, 0 when nothing is noted
  uint64_t releases = 0;  // ExclusiveReleasesOf once the noted write's holds are let go
};

}  // namespace

struct KeptFiles::Table {
  explicit Table(size_t capacity) : capacity(capacity) {}
  RankedMutex mutex{LockRank::kKeptFiles};
  size_t capacity;
  std::unordered_map<std::string, Entry> entries;
};

KeptFiles::KeptFiles(size_t capacity) : table_(std::make_unique<Table>(capacity)) {}
KeptFiles::~KeptFiles() = default;

KeptFiles::Use KeptFiles::Open(const std::string& path) {
  Use use;
  const uint64_t epoch = FlockEpochOf(path);
  const uint64_t releases = ExclusiveReleasesOf(path);
  {
    std::lock_guard<RankedMutex> guard(table_->mutex);
    auto it = table_->entries.find(path);
    if (it != table_->entries.end()) {
      use.file = it->second.file;
      // An epoch of 0 never counts as current, so an entry just made by Open or cleared by Forget
      // is always looked at again.
      use.current = epoch != 0 && it->second.epoch == epoch && it->second.releases == releases;
    }
  }
  if (use.current) return use;
  struct stat st {};
  // A kept descriptor whose file was unlinked or replaced (no links left) is dropped, and the path
  // is opened afresh.
  if (use.file && (::fstat(use.file->fd.fd, &st) != 0 || st.st_nlink == 0)) use.file.reset();
  if (!use.file) {
    const int fd = OpenNoFollow(path, O_RDWR);
    if (fd < 0) {
      Forget(path);
      return use;
    }
    auto opened = std::make_shared<KeptFile>();
    opened->fd.fd = fd;
    if (::fstat(fd, &st) != 0) return use;
    use.file = std::move(opened);
  }
  use.file->state = FileIdentityOf(st);
  use.file->records.clear();
  use.file->beside.reset();
  std::lock_guard<RankedMutex> guard(table_->mutex);
  if (table_->entries.size() >= table_->capacity && !table_->entries.count(path)) {
    table_->entries.erase(table_->entries.begin());  // any one; a holder keeps its own alive
  }
  // An epoch of 0 means the entry stays not current until the holder calls Noted after its write.
  table_->entries[path] = Entry{use.file, 0, 0};
  return use;
}

void KeptFiles::Noted(const std::string& path, const std::shared_ptr<KeptFile>& file) {
  int pending = 0;
  const uint64_t releases = ExclusiveReleasesOf(path, &pending);
  const uint64_t epoch = FlockEpochOf(path);
  // With no exclusive hold pending, no release can confirm the noted state, so the entry is made
  // not current.
  if (pending == 0) return Forget(path);
  std::lock_guard<RankedMutex> guard(table_->mutex);
  auto it = table_->entries.find(path);
  // An entry that was replaced or evicted since the holder's Open is left alone.
  if (it == table_->entries.end() || it->second.file != file) return;
  it->second.epoch = epoch;
  // Stores the release count expected once the holder's pending holds are let go. With 7 releases
  // and 2 pending it stores 9, so a release by anyone else in between makes Open see 10 and look
  // again.
  it->second.releases = releases + static_cast<uint64_t>(pending);
}

void KeptFiles::Forget(const std::string& path) {
  std::lock_guard<RankedMutex> guard(table_->mutex);
  auto it = table_->entries.find(path);
  if (it != table_->entries.end()) it->second.epoch = 0;
}

}  // namespace bvk
