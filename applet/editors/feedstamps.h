#pragma once
// The two stamps of a feed, read and written where the feed lives: stamp.dat on this machine
// (under its lock), or the administered service's through the session (STAMP). Only the stamps
// whose values the editor changed are written, so that an editor merely confirmed never moves a
// stamp back behind the service.
#include <cstdint>
#include <string_view>

#include "applet/editors/feededitormodel.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::editors {

// False when they could not be read (the stamps are then zero).
bool LoadFeedStamps(std::string_view feedName, uint32_t kind, FeedStamps& stamps, admin::AdminChannel* session);
// Writes every stamp of `after` that differs from `before`, or both when `all`. False when a
// write failed or was refused.
bool StoreChangedStamps(std::string_view feedName, uint32_t kind, const FeedStamps& before, const FeedStamps& after,
                        bool all, admin::AdminChannel* session);

}  // namespace bvk::editors
