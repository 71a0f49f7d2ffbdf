#pragma once
// The brake on guessing, across all connections. Every login that is checked counts as a failure
// of its name from its peer address until it passes. A name with kNameFailures failures from one
// address within kWindow is braked from there; so is the whole address once it has
// kAddressFailures failures of any names within kWindow (one guessing over many names). A
// braked login is refused without its password being checked, for as long as the oldest of
// those failures takes to age out, and the refusal itself is not counted: a newsreader behind a
// shared address that keeps retrying a stale password brakes that one name there, not the
// others, and not for longer than its last counted failures say.
//
// Both tables are bounded (an attacker can spray names and addresses): when one is full, the
// entry whose last failure is oldest gives way. Safe from any thread.
#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bvk {

class LoginBrake {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kNameFailures = 10;
  static constexpr size_t kAddressFailures = 100;
  static constexpr Clock::duration kWindow = std::chrono::seconds(60);
  static constexpr size_t kNames = 4096;      // (address, name) pairs kept
  static constexpr size_t kAddresses = 1024;  // addresses kept
  static constexpr size_t kNameKeyBytes = 128;  // a longer name counts as its first bytes

  // A login about to be checked: refused for `refusedSeconds` (above 0, rounded up) without a
  // check and without being counted; or (0) counted as a failure at `at` until Passed.
  struct Try {
    int refusedSeconds = 0;
    Clock::time_point at{};
  };
  Try Begin(std::string_view address, std::string_view name, Clock::time_point now);
  // The login begun at `at` was right: it no longer counts.
  void Passed(std::string_view address, std::string_view name, Clock::time_point at);

  size_t Names();
  size_t Addresses();

 private:
  // The times of an entry's last N counted failures, oldest first.
  template <size_t N>
  struct Failures {
    std::array<Clock::time_point, N> times{};
    size_t count = 0;
    void Add(Clock::time_point at);
    void Remove(Clock::time_point at);
    Clock::duration RefusedFor(Clock::time_point now) const;
  };
  // Entries in the order of their last failure, the oldest at the front, found by key.
  template <size_t N>
  class Table {
   public:
    explicit Table(size_t capacity) : capacity_(capacity) {}
    const Failures<N>* Find(const std::string& key) const;
    void Add(const std::string& key, Clock::time_point at);
    void Remove(const std::string& key, Clock::time_point at);
    size_t Size() const { return index_.size(); }

   private:
    using Entries = std::list<std::pair<std::string, Failures<N>>>;
    size_t capacity_;
    Entries order_;
    std::unordered_map<std::string, typename Entries::iterator> index_;
  };

  static std::string NameKey(std::string_view address, std::string_view name);

  std::mutex mutex_;
  Table<kNameFailures> names_{kNames};
  Table<kAddressFailures> addresses_{kAddresses};
};

// The service's one brake.
LoginBrake& TheLoginBrake();

}  // namespace bvk
