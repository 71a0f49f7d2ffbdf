/*
 * Keeps the process-wide registry of feed clients by kind, guarded by one mutex, and a poll-based
 * readiness wait that checks the stop flag between slices.
 */
#include "service/feeds/feedclient.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

namespace bvk {

namespace {

// This is the longest single poll, so a stop is seen within about a quarter second; a 45000 ms
// wait becomes up to 180 slices.
constexpr int kWaitSliceMs = 250;

std::mutex gClientsMutex;
std::map<uint32_t, std::shared_ptr<FeedClient>>& Clients() {
  static std::map<uint32_t, std::shared_ptr<FeedClient>> clients;
  return clients;
}

}  // namespace

bool WaitReadableUnlessStopped(int socket, int waitMs, const std::atomic<bool>* stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (Stopped(stop)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{socket, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    if (r > 0) return true;
    // A signal that interrupts poll just starts the next slice against the same deadline.
    if (r < 0 && errno != EINTR) return false;
  }
}

void RegisterFeedClient(uint32_t kind, std::shared_ptr<FeedClient> client) {
  std::lock_guard<std::mutex> lock(gClientsMutex);
  if (client) Clients()[kind] = std::move(client);
  else Clients().erase(kind);
}

std::shared_ptr<FeedClient> FindFeedClient(uint32_t kind) {
  std::lock_guard<std::mutex> lock(gClientsMutex);
  auto it = Clients().find(kind);
  // A copy of the pointer keeps the client alive for the run even if it is replaced meanwhile.
  return it == Clients().end() ? nullptr : it->second;
}

}  // namespace bvk
