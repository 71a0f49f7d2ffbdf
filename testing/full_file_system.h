#pragma once
// A small file system of its own for one test (a tmpfs mounted on a directory of the test), that
// the test fills to the last page with a ballast file and empties again: writes there fail with
// ENOSPC as on a full disk. Mounting needs root; Mounted() says whether it worked, so that a test
// can skip without it. Unmounted at the end; the mount lives in a mount namespace of the test
// process, so that it goes with the process also when a test ends it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bvk::testing {

class FullFileSystem {
 public:
  FullFileSystem(const std::string& directory, const std::string& size = "256k")
      : directory_(directory) {
    ::mkdir(directory.c_str(), 0755);
    const std::string options = "size=" + size;
    mounted_ = ::geteuid() == 0 && OwnMountNamespace() &&
               ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return directory_; }

  // Takes every free page but `leavePages`; true when exactly those are left.
  bool Fill(unsigned long leavePages = 0) {
    const std::string ballast = directory_ + "/ballast";
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct statvfs st {};
    if (::fstatvfs(fd, &st) == 0 && st.f_bavail > leavePages) {
      struct stat now {};
      ::fstat(fd, &now);
      (void)::posix_fallocate(fd, now.st_size,
                              static_cast<off_t>((st.f_bavail - leavePages) * st.f_frsize));
    }
    const std::vector<char> page(4096, 0);
    while (leavePages == 0 && ::write(fd, page.data(), page.size()) > 0) {
    }
    const bool filled = ::fstatvfs(fd, &st) == 0 && st.f_bavail == leavePages;
    ::close(fd);
    return filled;
  }
  void Free() { ::unlink((directory_ + "/ballast").c_str()); }

 private:
  // Once per process, while it has one thread: its mounts are then seen by it and its children.
  static bool OwnMountNamespace() {
    static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
  }

  std::string directory_;
  bool mounted_ = false;
};

}  // namespace bvk::testing
