#include "service/newsservice.h"

#include <functional>
#include <memory>

#include "common/catalogcache.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "service/store/groupcache.h"

namespace bvk {

NewsService::~NewsService() {
  RequestStop();
  engine_.Shutdown();
  JoinServiceThreads();
}

void NewsService::RequestStop() {
  stop_ = true;
  engine_.RequestStop();
}

void NewsService::LoadFeedTable() {
  std::shared_ptr<const FeedSnapshot> feeds = feeds_.Reload();
  if (hooks_.loadFeedTable) hooks_.loadFeedTable(*feeds);
}

void NewsService::StartServiceThreads() {
  // Stores append to the index's log and leave its merges to a thread of their own.
  IndexMaintenanceInBackground(true);
  // Every writer in this process holds the file's lock: the caches look at their files only
  // after a write of the process, or a second on for those of the tools.
  SetCatalogOutsideCheck(kOutsideWriteBoundNs);
  SetGroupCacheOutsideCheck(kOutsideWriteBoundNs);
  for (const auto* body : {&hooks_.feedSchedulerThread, &hooks_.expiryThread}) {
    if (*body) threads_.emplace_back(*body, std::cref(stop_));
  }
}

void NewsService::JoinServiceThreads() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  IndexMaintenanceInBackground(false);
  SetCatalogOutsideCheck(0);
  SetGroupCacheOutsideCheck(0);
}

void NewsService::ConvertConfigFiles() {
  if (hooks_.convertConfigFiles) hooks_.convertConfigFiles();
}

}  // namespace bvk
