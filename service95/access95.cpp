/*
 * Maps a client entry's flags onto a session's rights on this host, and words the greeting with
 * this host's name.
 */
#include "service95/access95.h"

#include "service/engine/connection.h"

namespace bvk {

ClientRights Rights95(const FeedRecord& entry) {
  ClientRights rights;
  // Posting and server mode are on unless a flag forbids them; login and group creation are on
  // only when flagged.
  rights.postingAllowed = !(entry.flags & feedflags::kNoPosting);
  rights.loginRequired = entry.flags & feedflags::kLogin;
  rights.serverModeAllowed = !(entry.flags & feedflags::kModeReader);
  rights.createGroups = entry.flags & feedflags::kCreateGroups;
  rights.subgroupsOnly = false;
  rights.noHeaderCheck = false;
  return rights;
}

std::string FormatGreeting95(const Session& s, const std::string& localDate) {
  return FormatGreeting(s, localDate, "Windows 95");
}

}  // namespace bvk
