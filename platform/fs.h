#pragma once
// File-system layer: paths with "/", directory walks in name order, whole-file reads,
// atomic replacement (temporary sibling, flush, rename) and advisory locks between processes.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// dir + "/" + name, without doubling the separator; an empty dir gives name.
std::string JoinPath(std::string_view dir, std::string_view name);

// Text after the last "/" and before it.
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
// Last-write time of a file, seconds since the epoch.
std::optional<int64_t> FileModifiedTime(const std::string& path);

// One state of a file: which file (device, inode) and its size and modification time. A cache
// holds what it read from a file together with this and trusts it while the file still has it;
// a replaced file is a new inode, a write in place moves the time on (or the size).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity FileIdentityOf(const struct stat& st);
// Empty when the file cannot be looked at.
std::optional<FileIdentity> FileIdentityOf(const std::string& path);
std::optional<FileIdentity> FileIdentityOfFd(int fd);

// Owners of written files. A process running as root (a tool, the rebuild utility) must not leave
// a file the service's user cannot use: a file it replaces keeps the owner, group and mode of the
// file replaced, and a file or folder it creates gets the owner and group of its folder and no
// more access than that folder gives (in a folder of mode 0750 a new file is 0640 at most, as
// the service's own files under its umask). A process that may not change owners leaves them as
// the system sets them.
//
// Gives the open file `fd`, which is to take the place of `path`, the owner, group and mode of
// `path` when it exists (the mode only when `keepMode`), else the owner and group of its folder.
void TakeOwnerOf(int fd, const std::string& path, bool keepMode = true);
// open(2) for a file that may be created: one it creates gets its folder's owner and group.
// Never through a link (as OpenNoFollow).
int OpenOwned(const std::string& path, int flags, unsigned mode);

// The files below the service's folders are its account's to write and to replace by links, so
// no program, root's above all, opens one through a symbolic link in its place: open(2) with
// O_NOFOLLOW and O_CLOEXEC added. A link found fails the open with ELOOP and is noted, so that
// the program can name it when it says why its command failed.
int OpenNoFollow(const std::string& path, int flags, unsigned mode = 0);
// The links such opens of this process refused so far (the first few), in the order found.
std::vector<std::string> RefusedLinks();
// A tool's command starts with none noted.
void ForgetRefusedLinks();
// One line per refused link: "<path> is a symbolic link; it was not followed\n"; empty if none.
std::string RefusedLinksText();

// Creates one directory level; true when it exists afterwards.
bool MakeDirectory(const std::string& path);
// Creates the directory and every missing parent.
bool MakeDirectories(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since the epoch
};

// Entries of a directory (no "." and ".."), sorted by name, matching a "*"/"?" mask
// without regard to case ("*", "*.*" or empty: all). Symbolic links are not followed and not listed
// (they are noted as refused, see RefusedLinks).
std::vector<DirEntry> ListDirectory(const std::string& dir, std::string_view mask = "*");
// The names of a directory's subdirectories, sorted; links not followed. The entries' types come
// from the directory itself (a look at an entry only where the file system does not tell), so a
// directory of many files costs its reading alone.
std::vector<std::string> ListSubdirectories(const std::string& dir);

// Never through a link in the file's place (as OpenNoFollow), unless the caller reads a file of
// its own user's, where links are the user's choice.
enum class FollowLinks { kNo, kYes };
std::optional<std::string> ReadWholeFile(const std::string& path, FollowLinks follow = FollowLinks::kNo);
// Writes a sibling, flushes it and renames it over the target, so the target is never missing.
// An existing target keeps its permissions; a new one gets `mode`.
bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode = 0644);
// Renames a written and flushed sibling over the target; the sibling first takes the target's
// owner, group and mode (or, for a new target, the folder's owner and group).
bool ReplaceFile(const std::string& sibling, const std::string& target);

// Owns a file descriptor and closes it.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f = -1) : fd(f) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  bool ok() const { return fd >= 0; }
};

// Writes every byte (retrying short writes and EINTR); false on an error.
bool WriteAll(int fd, std::string_view data);
// The same at a file offset, with pwrite.
bool WriteAllAt(int fd, const void* data, size_t size, int64_t offset);

// Advisory lock (flock) on a lock file beside the data: held for the object's life.
class FileLock {
 public:
  enum Mode { kShared, kExclusive };
  FileLock(const std::string& path, Mode mode = kExclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace bvk
