#pragma once
// The places where the parts of the service that are built on top of the engine plug in: the
// store pipeline behind uploads, the feed table and scheduler, the expiry thread, the conversion
// of old records and the administrator mail about failed uploads. Each is empty until its part
// is registered (RegisterServiceParts), and the engine then does the documented fallback.
#include <atomic>
#include <functional>
#include <string>

namespace bvk {

// What the store pipeline is given for one received article. The file stays the caller's.
struct StoreRequest {
  int file = -1;
  std::string path;
  std::string peerAddress;
  bool isPost = true;  // false after IHAVE
  bool serverMode = false;
  bool createGroups = false;
  bool subgroupsOnly = false;
  bool noHeaderCheck = false;
};

struct ServiceHooks {
  // True when stored; false with the error text for the reply (header errors).
  std::function<bool(const StoreRequest&, std::string& error)> storeArticle;
  std::function<bool()> loadFeedTable;
  std::function<void()> feedSchedulerThread;  // runs until StopRequested
  std::function<void()> expiryThread;         // runs until StopRequested
  std::function<void()> convertConfigFiles;
  std::function<void(const std::string& text, const std::string& error)> notifyUploadFailure;
};

// Set before the service starts; read by every thread afterwards.
ServiceHooks& Hooks();

// Set once by the stop control; polled by the accept loop, the workers and the service threads.
std::atomic<bool>& StopRequested();

// Registers every command handler and hook that exists in this build.
void RegisterServiceParts();

}  // namespace bvk
