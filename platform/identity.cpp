/*
 * When run as root, takes on the identity of the user who owns the given folders, for good, and
 * narrows the umask to match the first folder. All folders are checked first, and nothing changes
 * until they agree on one owner. Then the groups, the group and the user are set in that order,
 * since only root may set the first two. A final check confirms that root cannot be regained.
 */
#include "platform/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bvk {

namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The user's supplementary groups as NSS gives them; none for a user it does not know (a
// numeric owner, or one of another system's accounts files).
bool SetGroupsOf(uid_t uid, gid_t gid) {
  // Any failed lookup, whether for an unknown user or a buffer too small, leaves the process with
  // no supplementary groups.
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
    return ::initgroups(found->pw_name, gid) == 0;
  }
  return ::setgroups(0, nullptr) == 0;
}

}  // namespace

IdentitySwitch BecomeOwnerOfFolders(const std::vector<std::string>& folders) {
  IdentitySwitch result;
  result.uid = ::geteuid();
  result.gid = ::getegid();
  if (result.uid != 0) return result;
  bool any = false;
  struct stat first {};
  for (const std::string& folder : folders) {
    struct stat st {};
    // The folders themselves may be links an administrator made: followed.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!any) {
      first = st;
      any = true;
    } else if (st.st_uid != first.st_uid) {
      result.error = "The folders " + folders.front() + " and " + folder +
                     " belong to different users";
      return result;
    }
  }
  if (!any || first.st_uid == 0) return result;
  const uid_t uid = first.st_uid;
  const gid_t gid = first.st_gid;
  if (!SetGroupsOf(uid, gid)) {
    result.error = Reason("setgroups");
    return result;
  }
  if (::setgid(gid) != 0) {
    result.error = Reason("setgid");
    return result;
  }
  if (::setuid(uid) != 0) {
    result.error = Reason("setuid");
    return result;
  }
  // A setuid(0) that succeeds would mean root could still be regained.
  if (::setuid(0) == 0 || ::geteuid() != uid || ::getegid() != gid) {
    result.error = "The process could not give up root";
    return result;
  }
  // Example: a folder of mode 0750 withholds 0027, so with umask 022 the mask becomes 027 and a
  // new file asked for as 0666 gets 0640.
  const mode_t withheld = 0777 & ~(first.st_mode & 0777);
  const mode_t mask = ::umask(0);
  ::umask(mask | withheld);
  result.switched = true;
  result.uid = uid;
  result.gid = gid;
  return result;
}

}  // namespace bvk
