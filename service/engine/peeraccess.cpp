#include "service/engine/peeraccess.h"

#include "common/addresspattern.h"
#include "common/textutil.h"

namespace bvk {

ClientRights RightsOf(const FeedRecord& entry) {
  ClientRights rights;
  rights.loginRequired = entry.flags & feedflags::kLogin;
  rights.postingAllowed = !(entry.flags & feedflags::kNoPosting);
  rights.serverModeAllowed = !(entry.flags & feedflags::kModeReader);
  rights.createGroups = entry.flags & feedflags::kCreateGroups;
  rights.subgroupsOnly = entry.flags & feedflags::kSubgroupsOnly;
  rights.noHeaderCheck = entry.flags & feedflags::kNoHeaderCheck;
  return rights;
}

std::optional<FeedRecord> FindPeerFeed(const std::vector<FeedRecord>& feeds, std::string_view peerAddress) {
  if (peerAddress.empty()) return std::nullopt;
  for (const auto& feed : feeds) {
    if ((feed.flags & feedflags::kClient) && MatchAddressList(peerAddress, feed.name, false)) return feed;
  }
  return std::nullopt;
}

bool FindPeerFeed(std::string_view peerAddress, FeedRecord& out) {
  out = FeedRecord{};
  std::vector<FeedRecord> feeds;
  if (!LoadFeedRecords(feeds)) return false;
  std::optional<FeedRecord> entry = FindPeerFeed(feeds, peerAddress);
  if (!entry) return false;
  out = *entry;
  return true;
}

bool ReadFeed(std::string_view name, FeedRecord& out, uint32_t kindMask) {
  out = FeedRecord{};
  std::vector<FeedRecord> feeds;
  if (!LoadFeedRecords(feeds)) return false;
  for (const auto& feed : feeds) {
    if ((feed.flags & kindMask) && EqualsNoCase(feed.name, name)) {
      out = feed;
      return true;
    }
  }
  return false;
}

bool ReadUser(std::string_view name, UserRecord& out, uint32_t flagMask) {
  out = UserRecord{};
  std::vector<UserRecord> users;
  if (!LoadUserRecords(users)) return false;
  for (const auto& user : users) {
    if ((user.flags & flagMask) && EqualsNoCase(user.name, name)) {
      out = user;
      return true;
    }
  }
  return false;
}

}  // namespace bvk
