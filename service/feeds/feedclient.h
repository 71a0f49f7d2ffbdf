#pragma once
// The clients a feed run hands its feed to, by kind: pull and push get the connected socket,
// import gets none. A client says whether its session reached its normal end; only then does the
// run move the feed's stamps. Clients register once at start (or in tests); a kind without a
// client makes runs of that kind log and end with the stamps as they were.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/feedrecord.h"

namespace bvk {

struct FeedRunContext {
  int socket = -1;             // pull and push: connected to the peer; the client closes it
  std::string peerAddress;     // dotted address of the peer
  int64_t maxArticleBytes = 0; // 0: no maximum
  std::string timer;           // the schedule entry that fired
  const std::atomic<bool>* stop = nullptr;  // the service's stop flag; never null in a run
};

struct FeedClientResult {
  bool normalEnd = false;  // the session ran to its own end
  long imported = 0;       // import: articles imported
};

class FeedClient {
 public:
  virtual ~FeedClient() = default;
  // The run's own copy of the record, which the client may change in memory.
  virtual FeedClientResult Run(FeedRecord& feed, const FeedRunContext& context) = 0;
};

// Waits for the socket to be readable (data or the peer's close) in short slices, so that a
// stop request ends a long wait for a peer; false when the wait ran out or the stop came.
bool WaitReadableUnlessStopped(int socket, int waitMs, const std::atomic<bool>* stop);
inline bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// kind: feedflags::kPull, kPush or kImport. A null client removes the kind's client.
void RegisterFeedClient(uint32_t kind, std::shared_ptr<FeedClient> client);
std::shared_ptr<FeedClient> FindFeedClient(uint32_t kind);

}  // namespace bvk
