#include "service/feeds/feedclient.h"

#include <map>
#include <mutex>

namespace bvk {

namespace {

std::mutex gClientsMutex;
std::map<uint32_t, std::shared_ptr<FeedClient>>& Clients() {
  static std::map<uint32_t, std::shared_ptr<FeedClient>> clients;
  return clients;
}

}  // namespace

void RegisterFeedClient(uint32_t kind, std::shared_ptr<FeedClient> client) {
  std::lock_guard<std::mutex> lock(gClientsMutex);
  if (client) Clients()[kind] = std::move(client);
  else Clients().erase(kind);
}

std::shared_ptr<FeedClient> FindFeedClient(uint32_t kind) {
  std::lock_guard<std::mutex> lock(gClientsMutex);
  auto it = Clients().find(kind);
  return it == Clients().end() ? nullptr : it->second;
}

}  // namespace bvk
