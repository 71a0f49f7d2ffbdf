#pragma once
// The pull feed client: the pull dialogue over the run's connected socket, with the service's
// catalogs, index and store behind it. Articles are stored with the feed as their origin and
// filed in the run's own index "<feed>.idx", which is merged into index.dat at the start (what
// a broken run left) and at the end. Per group the highest peer number a complete run walked is
// kept in "<feed>.hwm", so the number walk and the XHDR range start after it.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/feedrecord.h"
#include "platform/time.h"
#include "service/feeds/feedclient.h"

namespace bvk {

struct PullRun {
  int socket = -1;  // closed before PullFeed returns
  std::string peerAddress;
  int64_t maxArticleBytes = 0;  // 0: no maximum
  DosDateTime groupStamp, articleStamp;
  const std::atomic<bool>* stop = nullptr;
};

struct PullResult {
  bool sessionEnded = false;  // false: the session broke off (refused greeting, time-out)
  bool complete = false;      // the stamps may move
  long articles = 0;          // transfers that reached their end
};

PullResult PullFeed(const FeedRecord& feed, const PullRun& run);

class PullFeedClient : public FeedClient {
 public:
  FeedClientResult Run(FeedRecord& feed, const FeedRunContext& context) override;
};

// At service start, when no run is going on: merges every feed index left in NewsPath into
// index.dat, deletes the push runs' sent indexes and the pull runs' group-list work directories.
void CleanFeedLeftovers();

}  // namespace bvk
