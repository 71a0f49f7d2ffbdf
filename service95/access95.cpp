#include "service95/access95.h"

#include "service/connection.h"

namespace bvk {

ClientRights Rights95(const FeedRecord& entry) {
  ClientRights rights;
  rights.postingAllowed = !(entry.flags & feedflags::kNoPosting);
  rights.loginRequired = entry.flags & feedflags::kLogin;
  rights.serverModeAllowed = !(entry.flags & feedflags::kModeReader);
  rights.createGroups = entry.flags & feedflags::kCreateGroups;
  rights.subgroupsOnly = false;
  rights.noHeaderCheck = false;
  return rights;
}

std::string FormatGreeting95(const Session& s, const std::string& localDate) {
  std::string code = "200";
  std::string ending = " (posting allowed)\r\n";
  if (s.rights.loginRequired) {
    code = "201";
    ending = " (authentication required)\r\n";
  } else if (!s.rights.postingAllowed) {
    code = "201";
    ending = " (no posting)\r\n";
  }
  return code + " BRANTOVIK NNTP-Server (v" + kProductVersion + ") for Windows 95 ready at " +
         localDate + ending;
}

}  // namespace bvk
