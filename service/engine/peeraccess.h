#pragma once
// Which hosts may connect (the client entries of feeds.dat) and the lookups of feed and user
// records by name.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/feedrecord.h"
#include "common/userrecord.h"
#include "service/engine/clientrights.h"

namespace bvk {

// What a client entry's flags give the sessions it admits.
ClientRights RightsOf(const FeedRecord& clientEntry);

// The first client entry (flag 0x4) of `feeds`, in order, whose address patterns match the peer
// (an empty pattern list matches every known address; an empty peer address matches none).
std::optional<FeedRecord> FindPeerFeed(const std::vector<FeedRecord>& feeds, std::string_view peerAddress);

// The same over feeds.dat, read afresh; false when no entry admits the peer or the file cannot
// be read.
bool FindPeerFeed(std::string_view peerAddress, FeedRecord& out);

// The first record of feeds.dat / users.dat with that name (ignoring case) whose flags share a
// bit with the mask.
bool ReadFeed(std::string_view name, FeedRecord& out, uint32_t kindMask);
bool ReadUser(std::string_view name, UserRecord& out, uint32_t flagMask);

}  // namespace bvk
