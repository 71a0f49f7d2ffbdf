#pragma once
// Marking the push feeds that serve a stored article: a push feed of the table is marked when
// at least one group that took the article is selected by its group list ("<...>" entries
// ignored, an empty list selecting every group, "!" entries excluding). Marking reads the feed's
// record afresh and sets pending in stamp.dat; it does no network work. The pending pass of the
// scheduler then starts the marked feeds that have a new-article entry.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/feedrecord.h"
#include "service/feeds/feedstamps.h"
#include "service/feeds/feedtable.h"

namespace bvk {

// The record of that name whose flags share a bit with the mask; false when there is none.
using FeedReader = std::function<bool(std::string_view name, FeedRecord& out, uint32_t kindMask)>;

// True when the feed's group list selects at least one of the groups.
bool PushFeedWants(const FeedRecord& feed, const std::vector<std::string>& groups);

// Marks every push feed of the table that wants one of the groups, but those named in `skip`
// (ignoring case); returns how many.
int MarkPushFeedsFor(const FeedTable& table, const FeedReader& readFeed, const FeedStamps& stamps,
                     const std::vector<std::string>& groups, const std::vector<std::string>& skip = {});

// A "!"-separated element of the Path value names the host (ignoring case).
bool PathNames(std::string_view path, std::string_view host);
// The push feeds of the table whose peer the article came from: the feed that delivered it (a
// pull feed of the same name) or a host its Path names. Their runs pass the article over.
std::vector<std::string> PushFeedsOfOrigin(const FeedTable& table, std::string_view originFeed,
                                           std::string_view path);

// A group text cut into groups: at each ";", and at each "," once no ";" is left in the rest.
std::vector<std::string> SplitGroupText(std::string_view text);

}  // namespace bvk
