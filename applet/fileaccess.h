#pragma once
// Which of the service's files the user who runs the sheet can neither read nor change (bvkctl
// from the desktop menu runs as an ordinary user, and the settings folder is the service's, mode
// 0750). The sheet then says so when it opens, shows what it can still know and works read-only
// on this machine, or in remote mode through the service.
#include <string>
#include <vector>

namespace bvk::applet {

struct FileAccessProblem {
  std::string path;
  bool cannotRead = false;   // there, but this user may not read it (or reach its folder)
  bool cannotWrite = false;  // this user may not replace it in its folder
};

struct ServiceFileAccess {
  std::vector<FileAccessProblem> problems;
  std::string group;                // the group of the folder of the first file with a problem
  bool settingsUnreadable = false;  // the settings hive: the cards would show only defaults
  bool Any() const { return !problems.empty(); }
};

// Looks at the settings hive and the record files as this process may use them. A missing file
// whose folder this user may write is no problem.
ServiceFileAccess CheckServiceFileAccess(const std::string& hive, const std::vector<std::string>& files);

// What the sheet tells the user: the files, what cannot be done with them, and who can.
std::string DescribeFileAccess(const ServiceFileAccess& access, const std::string& user);

// The name of the user this process runs as.
std::string CurrentUserName();

}  // namespace bvk::applet
