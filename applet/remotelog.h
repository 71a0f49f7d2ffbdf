#pragma once
// The service's log files seen through the session: a local copy that grows by the new part at
// each fetch, and the deletion of a file on the service's host. Copies live in this machine's
// cache directory for the host; no path of this machine is formed from the service's values.
#include <string>

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

// The local copy's path after bringing in what the service's file gained ("" when the session
// ended). logPath: the service's LogPath; fileName: a log file name.
std::string FetchRemoteLog(admin::AdminChannel& channel, const std::string& logPath, const std::string& fileName);
// Asks the service to delete its file and deletes the local copy; false when the service did not.
bool DeleteRemoteLog(admin::AdminChannel& channel, const std::string& logPath, const std::string& fileName);

}  // namespace bvk::applet
