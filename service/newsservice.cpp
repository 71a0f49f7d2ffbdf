#include "service/newsservice.h"

#include <functional>
#include <memory>

#include "common/msgindex.h"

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
}

void NewsService::ConvertConfigFiles() {
  if (hooks_.convertConfigFiles) hooks_.convertConfigFiles();
}

}  // namespace bvk
