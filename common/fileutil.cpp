#include "common/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "platform/version.h"

namespace bvk {

namespace {

// Creates a new file exclusively; a name already taken is skipped, never reused.
int CreateExclusive(const std::string& name) {
  return OpenOwned(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string TempDirectory() {
  auto settings = Settings();
  if (!settings->TempPath.empty()) {
    MakeDirectory(settings->TempPath);
    if (IsDirectory(settings->TempPath)) return settings->TempPath;
  }
  // The temporary directory cannot be made: from now on the group directory serves.
  ServiceSettings changed = *settings;
  changed.TempPath = changed.GroupPath;
  ReplaceSettings(changed);
  return changed.GroupPath;
}

std::string SpoolDirectory(const std::string& baseDir, std::string_view subDir) {
  std::string dir = subDir.empty() ? baseDir : JoinPath(baseDir, subDir);
  if (!IsDirectory(dir)) MakeDirectory(dir);
  return dir;
}

std::string SpoolName(const std::string& dir, const std::tm& t, int counter, std::string_view extension) {
  char name[64];
  std::snprintf(name, sizeof name, "%02d%02d%02d%02d%02d%02d%02d00.", t.tm_year % 100, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, counter);
  return JoinPath(dir, std::string(name) + std::string(extension));
}

}  // namespace

bool CreateDirectoryPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) return false;
  std::string parent = path.substr(0, slash);
  if (!parent.empty() && !PathExists(parent)) CreateDirectoryPath(parent);
  // A directory that another thread created a moment earlier is as good as our own.
  return MakeDirectory(path);
}

namespace {

// Creates the first free name of the local time's second and a counter 0 to 99 (tried from
// `firstCounter` on, round), moving on to the next second when all hundred exist; -1 when
// creation fails or `seconds` are used up.
int CreateFirstFreeName(int seconds, std::string& name,
                        const std::function<std::string(const std::tm&, int)>& nameOf,
                        int firstCounter = 0) {
  std::time_t when = Now();
  for (int second = 0; second < seconds; ++second) {
    std::tm t = LocalTime(when);
    for (int k = 0; k < 100; ++k) {
      const int counter = (firstCounter + k) % 100;
      std::string candidate = nameOf(t, counter);
      int fd = CreateExclusive(candidate);
      if (fd >= 0) {
        name = candidate;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    std::time_t now = Now();
    when = now > when ? now : when + 1;
  }
  return -1;
}

}  // namespace

int CreateTempFile(std::string& name) {
  // Uploads going on side by side start at different counters instead of each trying the names
  // the others hold.
  static std::atomic<int> nextCounter{0};
  const int first = nextCounter++ % 100;
  auto create = [&](const std::string& dir) {
    // All names of one day cycle; beyond that every name is taken.
    return CreateFirstFreeName(86400, name, [&](const std::tm& t, int counter) {
      char leaf[32];
      std::snprintf(leaf, sizeof leaf, "hlm%02d%02d%02d%02d.tmp", t.tm_hour, t.tm_min, t.tm_sec, counter);
      return JoinPath(dir, leaf);
    }, first);
  };
  // The directory nearly always exists: it is made (or replaced) only when a file cannot be
  // created in it.
  if (const std::string dir = Settings()->TempPath; !dir.empty()) {
    const int fd = create(dir);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  }
  std::string dir = TempDirectory();
  if (dir.empty()) return -1;
  return create(dir);
}

bool IsTempFileName(std::string_view name) {
  // "hlm", hour, minute, second and counter of two digits each, ".tmp".
  constexpr std::string_view kPrefix = "hlm", kSuffix = ".tmp";
  constexpr size_t kDigits = 8;
  if (name.size() != kPrefix.size() + kDigits + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  for (char c : name.substr(kPrefix.size(), kDigits))
    if (c < '0' || c > '9') return false;
  return true;
}

int RemoveTempFiles(const std::string& dir) {
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return 0;
  }
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    if (!IsTempFileName(e->d_name)) continue;
    struct stat st {};
    // The entry itself, never what a link points to; only plain files go.
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

bool FileExists(const std::string& name) {
  std::string leaf = BaseName(name);
  if (leaf.find_first_of("*?") == std::string::npos) return PathExists(name);
  std::string dir = DirName(name);
  return !ListDirectory(dir.empty() ? "." : dir, leaf).empty();
}

std::string AppendPath(std::string_view path, std::string_view name) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::string out(path);
  bool noSeparator = path.empty() || path.back() == '~' ||
                     (!name.empty() && (name.front() == '/' || name.front() == '\\' || name.front() == '~'));
  if (!noSeparator) out += '/';
  out += name;
  for (char& c : out)
    if (c == '\\' || c == '~') c = '/';
  return out;
}

std::string MakeSpoolName(const std::string& baseDir, std::string_view subDir, std::string_view extension) {
  std::string dir = SpoolDirectory(baseDir, subDir);
  std::tm t = LocalTime(Now());
  for (int counter = 0; counter < 100; ++counter) {
    std::string candidate = SpoolName(dir, t, counter, extension);
    if (!PathExists(candidate)) return candidate;
  }
  return "";
}

int CreateSpoolFile(const std::string& baseDir, std::string_view subDir, std::string_view extension,
                    std::string& name) {
  std::string dir = SpoolDirectory(baseDir, subDir);
  if (!IsDirectory(dir)) return -1;
  return CreateFirstFreeName(3600, name, [&](const std::tm& t, int counter) {
    return SpoolName(dir, t, counter, extension);
  });
}

std::string GetProgramVersion(std::string_view programName) {
  if (programName.empty() || programName.find('/') != std::string_view::npos) return "";
  // Programs are installed side by side, so the running program's directory serves as well.
  std::string candidates[2] = {JoinPath(Settings()->InstallPath, programName), ""};
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) candidates[1] = JoinPath(DirName(std::string(self, static_cast<size_t>(n))), programName);
  for (const auto& path : candidates) {
    std::string version;
    if (!path.empty() && IsRegularFile(path) && ReadProgramVersion(path, version)) return version;
  }
  return "";
}

int FindProcessId(std::string_view instanceName) {
  if (instanceName.empty()) return 0;
  // The kernel keeps the first 15 bytes of a program's name.
  std::string_view wanted = instanceName.substr(0, 15);
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    auto comm = ReadWholeFile(std::string("/proc/") + e->d_name + "/comm");
    if (!comm) continue;
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (*comm == wanted && (found == 0 || pid < found)) found = static_cast<int>(pid);
  }
  ::closedir(proc);
  return found;
}

}  // namespace bvk
