#pragma once
// The places where the parts of the service that are built on top of the engine plug in: the
// store pipeline behind uploads, the feed table and scheduler, the expiry thread, the conversion
// of old records and the administrator mail about failed uploads. Each is empty until its part
// is registered (RegisterHandlersAndHooks), and the engine then does the documented fallback.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "service/clientrights.h"

namespace bvk {

// What the store pipeline is given for one received article. The file stays the caller's.
struct StoreRequest {
  int file = -1;
  std::string path;
  std::string peerAddress;
  bool isPost = true;  // false after IHAVE
  bool serverMode = false;
  ClientRights rights;
  std::optional<std::string> accessList;  // the user's newsgroup access list; none: every group
  std::string offeredId;                  // after IHAVE: the id offered
};

enum class UploadResult {
  kStored,
  kRefused,  // the article is not wanted (POST 441, IHAVE 437)
  kFailed,   // it could not be stored here now (POST 441, IHAVE 436)
};

struct ServiceHooks {
  // Not stored: with the error text for the reply.
  std::function<UploadResult(const StoreRequest&, std::string& error)> storeArticle;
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
void RegisterHandlersAndHooks();

}  // namespace bvk
