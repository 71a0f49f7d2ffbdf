#pragma once
// After an article is stored, the push feeds serving its groups are marked as having articles
// waiting. The feed engine installs the real marker; until then marking does nothing.
#include <functional>
#include <string_view>

namespace bvk {

using PushMarker = std::function<void(std::string_view newsgroups)>;

// Marks the push feeds whose group patterns match the (complete) Newsgroups value.
void MarkPushFeeds(std::string_view newsgroups);
// Installs the marker; an empty function restores the no-op default.
void SetPushMarker(PushMarker marker);

}  // namespace bvk
