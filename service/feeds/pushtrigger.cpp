/*
 * Decides which push feeds an article concerns, using the feed table and stamp.dat without any
 * network work. MarkPushFeedsFor walks one snapshot of the table, reads each push feed's record
 * again and sets its pending mark when its group list selects one of the article's groups.
 * PushFeedsOfOrigin lists the push feeds whose peer delivered the article, either by the origin
 * feed's name or by an element of its Path. SplitGroupText cuts a stored group text into the group
 * list these functions take.
 */
#include "service/feeds/pushtrigger.h"

#include <algorithm>

#include "common/textutil.h"
#include "service/store/groupselect.h"

namespace bvk {

bool PushFeedWants(const FeedRecord& feed, const std::vector<std::string>& groups) {
  std::string inclusion, exclusion;
  // The selection is split once per call, and each group is tried against it; empty group names
  // are passed over.
  SplitGroupSelection(feed.list, inclusion, exclusion);
  for (const auto& g : groups) {
    if (!g.empty() && IsGroupSelected(g, inclusion, exclusion)) return true;
  }
  return false;
}

int MarkPushFeedsFor(const FeedTable& table, const FeedReader& readFeed, const FeedStamps& stamps,
                     const std::vector<std::string>& groups, const std::vector<std::string>& skip) {
  // With no groups nothing can be selected, so the table is not even read.
  if (groups.empty()) return 0;
  int marked = 0;
  auto entries = table.Snapshot();
  for (const auto& e : *entries) {
    if (!(e.kind & feedflags::kPush)) continue;
    if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return EqualsNoCase(s, e.name); }))
      continue;
    FeedRecord feed;
    // The record is read again with the push mask, so a feed deleted since the table was built, or
    // no longer a push feed, is skipped.
    if (!readFeed(e.name, feed, feedflags::kPush)) continue;
    // MarkPending runs only for a feed that wants the groups, and the count grows only when the
    // mark was written.
    if (PushFeedWants(feed, groups) && stamps.MarkPending(e.name)) ++marked;
  }
  return marked;
}

bool PathNames(std::string_view path, std::string_view host) {
  // An empty host would match an empty element, such as the one after a trailing "!", so it never
  // matches.
  if (host.empty()) return false;
  size_t pos = 0;
  // For "a!b" the elements are "a" (pos 0, end 1) and then "b" (pos 2, end npos, which ends the
  // loop); `<=` still visits the empty element after a trailing "!".
  while (pos <= path.size()) {
    size_t end = path.find('!', pos);
    std::string_view element = TrimBlanks(path.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (EqualsNoCase(element, host)) return true;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

std::vector<std::string> PushFeedsOfOrigin(const FeedTable& table, std::string_view originFeed,
                                           std::string_view path) {
  std::vector<std::string> out;
  auto entries = table.Snapshot();
  for (const auto& e : *entries) {
    if (!(e.kind & feedflags::kPush)) continue;
    // An empty origin matches no feed name, but the Path check still applies.
    if ((!originFeed.empty() && EqualsNoCase(e.name, originFeed)) || PathNames(path, e.name)) {
      out.push_back(e.name);
    }
  }
  return out;
}

std::vector<std::string> SplitGroupText(std::string_view text) {
  std::vector<std::string> groups;
  while (!text.empty()) {
    // For "a;b,c" the first cut is at ";" ("a"), then the rest "b,c" has no ";" and splits at ",";
    // "a,b;c" gives "a,b" and "c".
    size_t cut = text.find(';');
    if (cut == std::string_view::npos) cut = text.find(',');
    std::string_view item = TrimBlanks(text.substr(0, cut));
    // Blank items, such as those between ";;", are dropped.
    if (!item.empty()) groups.emplace_back(item);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return groups;
}

}  // namespace bvk
