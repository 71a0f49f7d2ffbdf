#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/text.h"
#include "platform/time.h"

namespace bvk {

namespace {

// Makes a rename durable: flush the directory that holds the entry.
void SyncDirectoryOf(const std::string& path) {
  const std::string dir = DirName(path);
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Asked each time: a tool run by root may take the service account's identity first.
uid_t EffectiveUid() { return ::geteuid(); }
gid_t EffectiveGid() { return ::getegid(); }

struct RefusedLinkList {
  std::mutex mutex;
  std::vector<std::string> paths;
};
RefusedLinkList& Refused() {
  static RefusedLinkList* list = new RefusedLinkList;
  return *list;
}

void NoteRefusedLink(const std::string& path) {
  constexpr size_t kMostNoted = 16;
  RefusedLinkList& list = Refused();
  std::lock_guard<std::mutex> guard(list.mutex);
  if (list.paths.size() < kMostNoted &&
      std::find(list.paths.begin(), list.paths.end(), path) == list.paths.end()) {
    list.paths.push_back(path);
  }
}

// ELOOP under O_NOFOLLOW: the last component is a link (or a loop of links before it).
void NoteIfLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) NoteRefusedLink(path);
}

// Only root may give a file away; others would only collect EPERM.
bool MaySetOwners() { return EffectiveUid() == 0; }

// The folder that holds `path`.
bool StatFolderOf(const std::string& path, struct stat& folder) {
  const std::string dir = DirName(path);
  return ::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0;
}

// The owners of the folders files were made in lately: a store makes one file after another in
// its group's folder. An owner changed meanwhile is seen within a second.
struct FolderOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // its permission bits
  bool setGroupId = false;
  int64_t seenNs = 0;
};
bool FolderOwnerOf(const std::string& path, FolderOwner& out) {
  static std::mutex mutex;
  static std::unordered_map<std::string, FolderOwner> seen;
  constexpr int64_t kFreshNs = 1000000000;
  constexpr size_t kMostFolders = 1024;
  const std::string dir = DirName(path);
  const int64_t now = MonotonicNs();
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = seen.find(dir);
    if (it != seen.end() && now - it->second.seenNs < kFreshNs) {
      out = it->second;
      return true;
    }
  }
  struct stat folder;
  if (!StatFolderOf(path, folder)) return false;
  out = FolderOwner{folder.st_uid, folder.st_gid, static_cast<mode_t>(folder.st_mode & 0777),
                    (folder.st_mode & S_ISGID) != 0, now};
  std::lock_guard<std::mutex> guard(mutex);
  if (seen.size() >= kMostFolders) seen.clear();
  seen[dir] = out;
  return true;
}

void TakeFolderOwner(int fd, const std::string& path) {
  FolderOwner folder;
  if (!FolderOwnerOf(path, folder)) return;
  // A new file is the creator's, in the folder's group when the folder is set-group-id.
  const bool groupAsFolder = folder.setGroupId || folder.gid == EffectiveGid();
  if (folder.uid == EffectiveUid() && groupAsFolder) return;
  if (::fchown(fd, folder.uid, folder.gid) != 0) return;  // the owner stays the creator
  // Given away: what the folder keeps from others, the file keeps from them too.
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0777 & ~folder.mode) != 0)
    ::fchmod(fd, st.st_mode & 07777 & ~(0777 & ~folder.mode));
}

}  // namespace

void TakeOwnerOf(int fd, const std::string& path, bool keepMode) {
  // The entry itself: a link in the file's place gives nothing of its target away.
  struct stat old;
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    if (MaySetOwners()) {
      TakeFolderOwner(fd, path);
      return;
    }
    // A tool that root started as the folder's owner leaves a new file no wider than root
    // would have (a mode set explicitly ignores the umask).
    FolderOwner folder;
    struct stat st;
    if (FolderOwnerOf(path, folder) && folder.uid == EffectiveUid() && ::fstat(fd, &st) == 0 &&
        (st.st_mode & 0777 & ~folder.mode) != 0)
      ::fchmod(fd, st.st_mode & 07777 & ~(0777 & ~folder.mode));
    return;
  }
  if (MaySetOwners() && ::fchown(fd, old.st_uid, old.st_gid) != 0) return;
  // After fchown: it clears the set-id bits, which the old mode may bring back.
  if (keepMode) ::fchmod(fd, old.st_mode & 07777);
}

int OpenNoFollow(const std::string& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && errno == ELOOP) {
    NoteIfLink(path);
    errno = ELOOP;
  }
  return fd;
}

std::vector<std::string> RefusedLinks() {
  RefusedLinkList& list = Refused();
  std::lock_guard<std::mutex> guard(list.mutex);
  return list.paths;
}

void ForgetRefusedLinks() {
  RefusedLinkList& list = Refused();
  std::lock_guard<std::mutex> guard(list.mutex);
  list.paths.clear();
}

std::string RefusedLinksText() {
  std::string text;
  for (const std::string& path : RefusedLinks())
    text += path + " is a symbolic link; it was not followed\n";
  return text;
}

int OpenOwned(const std::string& path, int flags, unsigned mode) {
  if (!MaySetOwners() || !(flags & O_CREAT)) return OpenNoFollow(path, flags, mode);
  if (flags & O_EXCL) {  // made here or not at all: no need to look for it first
    int fd = OpenNoFollow(path, flags, mode);
    if (fd >= 0) TakeFolderOwner(fd, path);
    return fd;
  }
  int fd = OpenNoFollow(path, flags & ~(O_CREAT | O_EXCL));
  if (fd >= 0 || errno != ENOENT) {
    if (fd >= 0 && (flags & O_EXCL)) {  // it exists: O_EXCL must fail as it would have
      ::close(fd);
      errno = EEXIST;
      return -1;
    }
    return fd;
  }
  fd = OpenNoFollow(path, flags | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST && !(flags & O_EXCL)) return OpenNoFollow(path, flags & ~O_CREAT);
  if (fd >= 0) TakeFolderOwner(fd, path);
  return fd;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  bool dirSlash = out.back() == '/';
  bool nameSlash = !name.empty() && name.front() == '/';
  if (dirSlash && nameSlash) name.remove_prefix(1);
  else if (!dirSlash && !nameSlash && !name.empty()) out += '/';
  out += name;
  return out;
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> FileModifiedTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

FileIdentity FileIdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentityOf(st);
}

std::optional<FileIdentity> FileIdentityOfFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentityOf(st);
}

bool MakeDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0755) == 0) {
    struct stat folder, made;
    if (MaySetOwners() && StatFolderOf(path, folder)) {
      // By its descriptor: a link put in its place meanwhile is not followed.
      UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.ok()) return true;
      const bool givenAway = folder.st_uid != EffectiveUid();
      if (::fchown(dir.fd, folder.st_uid, folder.st_gid) != 0) return true;  // as created
      // As a file: no more access than the parent gives.
      if (givenAway && ::fstat(dir.fd, &made) == 0 && (made.st_mode & 0777 & ~folder.st_mode))
        ::fchmod(dir.fd, made.st_mode & 07777 & ~(0777 & ~folder.st_mode));
    }
    return true;
  }
  return errno == EEXIST && IsDirectory(path);
}

std::vector<std::string> ListSubdirectories(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool directory = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      directory = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (directory) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string parent = DirName(path);
  if (!parent.empty() && parent != path && !IsDirectory(parent) && !MakeDirectories(parent))
    return false;
  return MakeDirectory(path);
}

std::vector<DirEntry> ListDirectory(const std::string& dir, std::string_view mask) {
  std::vector<DirEntry> entries;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return entries;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchFileMask(mask, name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {  // never followed, so never offered
      NoteRefusedLink(JoinPath(dir, name));
      continue;
    }
    DirEntry entry;
    entry.name = std::string(name);
    entry.isDirectory = S_ISDIR(st.st_mode);
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.modified = static_cast<int64_t>(st.st_mtime);
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<std::string> ReadWholeFile(const std::string& path, FollowLinks follow) {
  int fd = follow == FollowLinks::kYes ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                                       : OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  std::string tmpl = path + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  TakeOwnerOf(fd, path);  // a replaced file keeps its owner and permissions
  ok = ok && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmpl.c_str(), path.c_str()) == 0) {
    SyncDirectoryOf(path);
    return true;
  }
  ::unlink(tmpl.c_str());
  return false;
}

bool ReplaceFile(const std::string& sibling, const std::string& target) {
  int fd = OpenNoFollow(sibling, O_RDONLY);
  if (fd < 0) return false;
  TakeOwnerOf(fd, target);
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(sibling.c_str(), target.c_str()) != 0) return false;
  SyncDirectoryOf(target);
  return true;
}

FileLock::FileLock(const std::string& path, Mode mode) {
  int fd = OpenOwned(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno != ELOOP) fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return;
  int op = mode == kShared ? LOCK_SH : LOCK_EX;
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteAllAt(int fd, const void* data, size_t size, int64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace bvk
