#include "service/newsservice.h"

#include <functional>
#include <memory>

#include "common/cachebudget.h"
#include "common/catalogcache.h"
#include "common/settings.h"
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
  // Every writer of a catalog in this process holds its lock or tells the cache: the catalog
  // cache looks at a file only after a write of the process, or a second on for the tools'.
  SetCatalogOutsideCheck(kOutsideWriteBoundNs);
  // Likewise the message-id index and the group lists: their writers in this process all hold
  // the file's lock.
  IndexOutsideCheck(kOutsideWriteBoundNs);
  SetGroupCacheOutsideCheck(kOutsideWriteBoundNs);
  ApplyCacheMemory(Settings()->CacheMemory);
  for (const auto* body :
       {&hooks_.feedSchedulerThread, &hooks_.expiryThread, &hooks_.overviewRepairThread}) {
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
  IndexOutsideCheck(0);
  SetGroupCacheOutsideCheck(0);
}

void NewsService::ConvertConfigFiles() {
  if (hooks_.convertConfigFiles) hooks_.convertConfigFiles();
}

}  // namespace bvk
