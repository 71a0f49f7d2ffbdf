#pragma once
// After an article is stored, the push feeds serving its groups are marked as having articles
// waiting; not the feed of the peer the article came from, whose run would not offer it back. The
// feed engine installs the real marker; until then marking does nothing. The marker is given a
// group text (group names separated by "," or ";") and where the article came from.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// The feed that delivered the article (empty for readers, peers and imports) and its Path.
struct ArticleOrigin {
  std::string_view feed;
  std::string_view path;
};

using PushMarker = std::function<void(std::string_view groups, const ArticleOrigin& from)>;

// Marks the push feeds whose group lists select one of the groups of the text.
void MarkPushFeeds(std::string_view groups, const ArticleOrigin& from = {});
// The same for the groups that took an article, by name.
void MarkPushFeeds(const std::vector<std::string>& groups, const ArticleOrigin& from = {});
// Installs the marker; an empty function restores the no-op default.
void SetPushMarker(PushMarker marker);

}  // namespace bvk
