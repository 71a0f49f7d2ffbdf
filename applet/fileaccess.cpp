/*
 * Finds which of the service's files this process cannot read or replace, and words the notice the
 * sheet shows about them. Look tests one path with access(2) on the file and on its folder,
 * GroupOf names the folder's owning group, and CheckServiceFileAccess runs Look over the hive and
 * the record files, keeping only the paths with a problem.
 */
#include "applet/fileaccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace bvk::applet {

namespace {

FileAccessProblem Look(const std::string& path) {
  FileAccessProblem p{path};
  const std::string folder = DirName(path);
  errno = 0;
  if (::access(path.c_str(), R_OK) != 0) {
    // A file that is missing from a folder this user can enter is no read problem; a denied file
    // or an unreachable folder is.
    const bool missing = errno == ENOENT && ::access(folder.c_str(), X_OK) == 0;
    p.cannotRead = !missing;
  }
  // Replacing the file needs write and search permission on its folder, whatever the file's own
  // mode.
  p.cannotWrite = ::access(folder.c_str(), W_OK | X_OK) != 0;
  return p;
}

std::string GroupOf(const std::string& folder) {
  struct stat st {};
  // A folder that cannot be stat-ed gives an empty group, which DescribeFileAccess leaves out.
  if (::stat(folder.c_str(), &st) != 0) return "";
  if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  // A gid without a group entry is shown as its number.
  return std::to_string(st.st_gid);
}

}  // namespace

ServiceFileAccess CheckServiceFileAccess(const std::string& hive, const std::vector<std::string>& files) {
  ServiceFileAccess access;
  std::vector<std::string> all = {hive};
  all.insert(all.end(), files.begin(), files.end());
  for (const std::string& path : all) {
    FileAccessProblem p = Look(path);
    if (!p.cannotRead && !p.cannotWrite) continue;
    if (path == hive && p.cannotRead) access.settingsUnreadable = true;
    // Only the folder of the first problem names the group.
    if (access.problems.empty()) access.group = GroupOf(DirName(path));
    access.problems.push_back(std::move(p));
  }
  return access;
}

std::string DescribeFileAccess(const ServiceFileAccess& access, const std::string& user) {
  std::string text = "As the user '" + user + "' you cannot use the files of the news service on this machine:\n";
  for (const FileAccessProblem& p : access.problems) {
    text += "    " + p.path + ": ";
    text += p.cannotRead && p.cannotWrite ? "cannot be read or changed"
            : p.cannotRead                ? "cannot be read"
                                          : "cannot be changed";
    text += "\n";
  }
  text += "\nThe sheet shows the service's state";
  text += access.settingsUnreadable ? ", but not its settings, and changes nothing here." : " and changes nothing here.";
  text += " To change the settings, run bvkctl as root (sudo bvkctl)";
  // The root group is left out, since running as root is already offered.
  if (!access.group.empty() && access.group != "root") text += " or as a member of the group '" + access.group + "'";
  text += ", or press Connect on the System card to work through the service itself.";
  return text;
}

std::string CurrentUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return std::to_string(::geteuid());
}

}  // namespace bvk::applet
