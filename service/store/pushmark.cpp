/*
 * Keeps one installed marker behind a mutex-guarded shared pointer; both MarkPushFeeds forms end
 * in one call of it, and SetPushMarker replaces it.
 */
#include "service/store/pushmark.h"

#include <memory>
#include <mutex>

#include "common/lockrank.h"

namespace bvk {
namespace {

RankedMutex gMarkerMutex(LockRank::kPushMarker);
std::shared_ptr<const PushMarker> gMarker;

}  // namespace

void MarkPushFeeds(const std::vector<std::string>& groups, const ArticleOrigin& from) {
  std::string text;
  // Empty names are skipped: {"a", "", "b"} gives "a,b", and an all-empty list calls nothing.
  for (const auto& g : groups) {
    if (g.empty()) continue;
    if (!text.empty()) text += ',';
    text += g;
  }
  if (!text.empty()) MarkPushFeeds(std::string_view(text), from);
}

void MarkPushFeeds(std::string_view newsgroups, const ArticleOrigin& from) {
  std::shared_ptr<const PushMarker> marker;
  {
    std::lock_guard<RankedMutex> lock(gMarkerMutex);
    // Copied under the lock and called outside it, so a marker replaced meanwhile stays alive
    // until this call ends.
    marker = gMarker;
  }
  if (marker && *marker) (*marker)(newsgroups, from);
}

void SetPushMarker(PushMarker marker) {
  std::lock_guard<RankedMutex> lock(gMarkerMutex);
  gMarker = marker ? std::make_shared<const PushMarker>(std::move(marker)) : nullptr;
}

}  // namespace bvk
