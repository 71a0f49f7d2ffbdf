/*
 * Maps a client entry's flag bits to session rights and looks up records. FindPeerFeed takes the
 * first client-flagged feed whose address list matches the peer. ReadFeed and ReadUser share one
 * template that loads a whole file and returns the first record whose name matches without case
 * and whose flags meet the mask.
 */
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
  // `out` is reset first, so a false return leaves an empty record, whether the file failed to
  // load or nothing matched.
  out = FeedRecord{};
  std::vector<FeedRecord> feeds;
  if (!LoadFeedRecords(feeds)) return false;
  std::optional<FeedRecord> entry = FindPeerFeed(feeds, peerAddress);
  if (!entry) return false;
  out = *entry;
  return true;
}

namespace {

// The first of the records loaded by `load` named `name` (in any case) with a flag of `mask`.
template <typename Record>
bool ReadNamed(bool (*load)(std::vector<Record>&), std::string_view name, uint32_t mask, Record& out) {
  out = Record{};
  std::vector<Record> records;
  if (!load(records)) return false;
  for (const auto& record : records) {
    // A mask of 0 matches no record.
    if ((record.flags & mask) && EqualsNoCase(record.name, name)) {
      out = record;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadFeed(std::string_view name, FeedRecord& out, uint32_t kindMask) {
  return ReadNamed(&LoadFeedRecords, name, kindMask, out);
}

bool ReadUser(std::string_view name, UserRecord& out, uint32_t flagMask) {
  return ReadNamed(&LoadUserRecords, name, flagMask, out);
}

}  // namespace bvk
