#pragma once
// The places where the parts of the service that are built on top of the engine plug in: the
// feed table and scheduler, the expiry and overview repair threads and the conversion of old records. Each is empty
// until its part registers, and the service then does the documented fallback. Command
// handlers, the store behind uploads included, register in the command table.
#include <atomic>
#include <cstdint>
#include <functional>

#include "service/engine/feedsnapshot.h"

namespace bvk {

struct ServiceHooks {
  // Builds the feed table from feeds.dat as read at start and at every reload.
  std::function<void(const FeedSnapshot&)> loadFeedTable;
  // Thread bodies, run from start until the stop flag is set.
  std::function<void(const std::atomic<bool>& stop)> feedSchedulerThread;
  std::function<void(const std::atomic<bool>& stop)> expiryThread;
  std::function<void(const std::atomic<bool>& stop)> overviewRepairThread;
  // Once the service runs.
  std::function<void()> convertConfigFiles;

  // Set by the shell for the parts that act on the service itself (the administration channel):
  // the control handler (stop, or interrogate = reload, as the signals do) and whether a stop
  // is under way.
  std::function<void(uint32_t control)> serviceControl;
  std::function<bool()> stopping;
};

}  // namespace bvk
