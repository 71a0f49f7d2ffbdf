#include "platform/trustedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace bvk {

namespace {

bool OwnedByUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Each entry from the top down; an entry is safe once its folder is, since only the folder's
// writers could replace it.
bool TrustedPath(const std::string& path, int linksLeft, bool wantFile) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  if (::lstat("/", &st) != 0 || !OwnedByUs(st)) return false;
  bool folderSticky = (st.st_mode & S_ISVTX) != 0;
  bool folderOpen = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  std::string prefix;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;  // the path is checked as written, never walked back up
    // A folder others may write to: only a sticky one keeps our entries in place.
    if (folderOpen && !folderSticky) return false;
    prefix += "/" + part;
    if (::lstat(prefix.c_str(), &st) != 0 || !OwnedByUs(st)) return false;
    if (S_ISLNK(st.st_mode)) {
      char real[PATH_MAX];
      if (linksLeft <= 0 || !::realpath(prefix.c_str(), real) || !TrustedPath(real, linksLeft - 1, false))
        return false;
      prefix = real;
      if (::stat(real, &st) != 0) return false;
    }
    folderSticky = (st.st_mode & S_ISVTX) != 0;
    folderOpen = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  }
  if (prefix.empty()) return false;
  // The file itself: nobody else may write it. A folder on the way to it: as above.
  if (wantFile) return S_ISREG(st.st_mode) && !folderOpen;
  return S_ISDIR(st.st_mode) && (!folderOpen || folderSticky);
}

}  // namespace

bool IsTrustedFile(const std::string& path) { return TrustedPath(path, 8, true); }

}  // namespace bvk
