#pragma once
// The brake on guessing from one address, across all its connections: the times of the last
// kFailures failed logins of each peer address. An address whose kFailures-th last failure lies
// within kWindow is braked: its logins are refused (late, as every failure) without the password
// being checked at all, and each such refusal counts as a failure again, so an address that keeps
// guessing stays braked until it has been quiet for a window. The table holds at most kAddresses
// addresses; when it is full, an address whose failures have all aged out gives way, else the one
// whose last failure is oldest. Safe from any thread.
#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bvk {

class LoginBrake {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kFailures = 10;
  static constexpr Clock::duration kWindow = std::chrono::seconds(60);
  static constexpr size_t kAddresses = 4096;

  bool Braked(std::string_view address, Clock::time_point now);
  void Failed(std::string_view address, Clock::time_point now);
  size_t Addresses();

 private:
  struct Failures {
    std::array<Clock::time_point, kFailures> times{};  // a ring; `next` is the oldest once full
    size_t next = 0;
    size_t count = 0;
    Clock::time_point Last() const { return times[(next + kFailures - 1) % kFailures]; }
  };
  void MakeRoom(Clock::time_point now);  // with mutex_ held

  std::mutex mutex_;
  std::unordered_map<std::string, Failures> table_;
};

// The service's one brake.
LoginBrake& TheLoginBrake();

}  // namespace bvk
