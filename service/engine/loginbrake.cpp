/*
 * Keeps the times of recent counted failures in fixed arrays, per address-and-lower-cased-name key
 * and per address. Each table is bounded by a list ordered by last failure, with a hash index into
 * it. Begin checks both tables and either refuses or records the attempt in both. Passed removes
 * that same time stamp again, dropping an entry left with none. One mutex serializes every table
 * access.
 */
#include "service/engine/loginbrake.h"

#include <algorithm>

#include "common/recordcodec.h"
#include "common/textutil.h"

namespace bvk {

template <size_t N>
void LoginBrake::Failures<N>::Add(Clock::time_point at) {
  // A full array drops its oldest time: with N = 10, the eleventh failure shifts times[1..9] down
  // to times[0..8] before the new time is inserted, so times[0] stays the oldest kept.
  if (count == N) {
    std::move(times.begin() + 1, times.end(), times.begin());
    --count;
  }
  // Times come nearly in order (taken before the lock); kept sorted all the same.
  size_t i = count++;
  for (; i > 0 && times[i - 1] > at; --i) times[i] = times[i - 1];
  times[i] = at;
}

template <size_t N>
void LoginBrake::Failures<N>::Remove(Clock::time_point at) {
  // Removes one entry equal to `at`; a time already shifted out of a full array is not found, and
  // nothing changes.
  const auto end = times.begin() + static_cast<std::ptrdiff_t>(count);
  const auto it = std::find(times.begin(), end, at);
  if (it == end) return;
  std::move(it + 1, end, it);
  --count;
}

template <size_t N>
LoginBrake::Clock::duration LoginBrake::Failures<N>::RefusedFor(Clock::time_point now) const {
  // Only a full array brakes. The wait is what the oldest needs to reach kWindow: oldest 45 s ago
  // with a 60 s window gives 15 s.
  if (count < N) return Clock::duration::zero();
  const Clock::duration age = now - times[0];
  return age >= kWindow ? Clock::duration::zero() : kWindow - age;
}

template <size_t N>
const LoginBrake::Failures<N>* LoginBrake::Table<N>::Find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->second;
}

template <size_t N>
void LoginBrake::Table<N>::Add(const std::string& key, Clock::time_point at) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    // A new key in a full table evicts the front, the key whose last failure is oldest; a present
    // key only moves to the back.
    if (index_.size() >= capacity_) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(key, Failures<N>{});
    it = index_.emplace(key, std::prev(order_.end())).first;
  } else {
    order_.splice(order_.end(), order_, it->second);  // now the most recent
  }
  it->second->second.Add(at);
}

template <size_t N>
void LoginBrake::Table<N>::Remove(const std::string& key, Clock::time_point at) {
  const auto it = index_.find(key);
  if (it == index_.end()) return;
  Failures<N>& failures = it->second->second;
  failures.Remove(at);
  // An entry without failures goes, so a passed login frees its slot.
  if (failures.count == 0) {
    order_.erase(it->second);
    index_.erase(it);
  }
}

std::string LoginBrake::NameKey(std::string_view address, std::string_view name) {
  // Names are compared without regard to case, so "Ann" and "ann" are one name to guess.
  std::string key(address);
  key += '\0';
  key += ToLowerAscii(CutUtf8(name, kNameKeyBytes));
  return key;
}

LoginBrake::Try LoginBrake::Begin(std::string_view address, std::string_view name, Clock::time_point now) {
  const std::string nameKey = NameKey(address, name);
  const std::string addressKey(address);
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::duration refused = Clock::duration::zero();
  if (const auto* f = names_.Find(nameKey)) refused = f->RefusedFor(now);
  if (const auto* f = addresses_.Find(addressKey)) refused = std::max(refused, f->RefusedFor(now));
  Try attempt;
  if (refused > Clock::duration::zero()) {
    // Rounded up to whole seconds, at least 1: 0.2 s left gives 1.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(refused).count();
    attempt.refusedSeconds = static_cast<int>(std::max<decltype(seconds)>(seconds, 1));
    return attempt;
  }
  // Counted only when not refused, so retries during a brake do not extend it.
  names_.Add(nameKey, now);
  addresses_.Add(addressKey, now);
  attempt.at = now;
  return attempt;
}

void LoginBrake::Passed(std::string_view address, std::string_view name, Clock::time_point at) {
  const std::string nameKey = NameKey(address, name);
  const std::string addressKey(address);
  std::lock_guard<std::mutex> lock(mutex_);
  names_.Remove(nameKey, at);
  addresses_.Remove(addressKey, at);
}

size_t LoginBrake::Names() {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.Size();
}

size_t LoginBrake::Addresses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return addresses_.Size();
}

LoginBrake& TheLoginBrake() {
  static LoginBrake brake;
  return brake;
}

}  // namespace bvk
