#pragma once
// After an article is stored, the push feeds serving its groups are marked as having articles
// waiting. The feed engine installs the real marker; until then marking does nothing. The marker
// is given a group text: group names separated by "," (or ";").
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

using PushMarker = std::function<void(std::string_view groups)>;

// Marks the push feeds whose group lists select one of the groups of the text.
void MarkPushFeeds(std::string_view groups);
// The same for the groups that took an article, by name.
void MarkPushFeeds(const std::vector<std::string>& groups);
// Installs the marker; an empty function restores the no-op default.
void SetPushMarker(PushMarker marker);

}  // namespace bvk
