#include "service/feeds/pushtrigger.h"

#include "common/textutil.h"
#include "service/store/groupselect.h"

namespace bvk {

bool PushFeedWants(const FeedRecord& feed, const std::vector<std::string>& groups) {
  std::string inclusion, exclusion;
  SplitGroupSelection(feed.list, inclusion, exclusion);
  for (const auto& g : groups) {
    if (!g.empty() && IsGroupSelected(g, inclusion, exclusion)) return true;
  }
  return false;
}

int MarkPushFeedsFor(const FeedTable& table, const FeedReader& readFeed, const FeedStamps& stamps,
                     const std::vector<std::string>& groups) {
  if (groups.empty()) return 0;
  int marked = 0;
  auto entries = table.Snapshot();
  for (const auto& e : *entries) {
    if (!(e.kind & feedflags::kPush)) continue;
    FeedRecord feed;
    if (!readFeed(e.name, feed, feedflags::kPush)) continue;
    if (PushFeedWants(feed, groups) && stamps.MarkPending(e.name)) ++marked;
  }
  return marked;
}

std::vector<std::string> SplitGroupText(std::string_view text) {
  std::vector<std::string> groups;
  while (!text.empty()) {
    size_t cut = text.find(';');
    if (cut == std::string_view::npos) cut = text.find(',');
    std::string_view item = TrimBlanks(text.substr(0, cut));
    if (!item.empty()) groups.emplace_back(item);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return groups;
}

}  // namespace bvk
