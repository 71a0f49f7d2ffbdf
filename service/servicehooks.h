#pragma once
// The places where the parts of the service that are built on top of the engine plug in: the
// feed table and scheduler, the expiry thread and the conversion of old records. Each is empty
// until its part is registered (RegisterHandlersAndHooks), and the service then does the
// documented fallback. Command handlers, the store behind uploads included, register with the
// dispatcher.
#include <atomic>
#include <functional>
#include <string>

namespace bvk {

struct ServiceHooks {
  std::function<bool()> loadFeedTable;
  std::function<void()> feedSchedulerThread;  // runs until StopRequested
  std::function<void()> expiryThread;         // runs until StopRequested
  std::function<void()> convertConfigFiles;
};

// Set before the service starts; read by every thread afterwards.
ServiceHooks& Hooks();

// Set once by the stop control; polled by the accept loop, the workers and the service threads.
std::atomic<bool>& StopRequested();

// Registers every command handler and hook that exists in this build.
void RegisterHandlersAndHooks();

}  // namespace bvk
