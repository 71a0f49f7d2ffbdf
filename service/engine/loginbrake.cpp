#include "service/engine/loginbrake.h"

namespace bvk {

bool LoginBrake::Braked(std::string_view address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(std::string(address));
  if (it == table_.end() || it->second.count < kFailures) return false;
  return now - it->second.times[it->second.next] < kWindow;
}

void LoginBrake::Failed(std::string_view address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key(address);
  auto it = table_.find(key);
  if (it == table_.end()) {
    if (table_.size() >= kAddresses) MakeRoom(now);
    it = table_.emplace(std::move(key), Failures{}).first;
  }
  Failures& f = it->second;
  f.times[f.next] = now;
  f.next = (f.next + 1) % kFailures;
  if (f.count < kFailures) ++f.count;
}

size_t LoginBrake::Addresses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.size();
}

void LoginBrake::MakeRoom(Clock::time_point now) {
  for (auto it = table_.begin(); it != table_.end();) {
    it = now - it->second.Last() >= kWindow ? table_.erase(it) : std::next(it);
  }
  if (table_.size() < kAddresses) return;
  auto oldest = table_.begin();
  for (auto it = table_.begin(); it != table_.end(); ++it) {
    if (it->second.Last() < oldest->second.Last()) oldest = it;
  }
  table_.erase(oldest);
}

LoginBrake& TheLoginBrake() {
  static LoginBrake brake;
  return brake;
}

}  // namespace bvk
