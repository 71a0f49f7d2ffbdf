#include "service/engine/loginbrake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

using Clock = LoginBrake::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
Clock::time_point At(int ms) { return t0 + milliseconds(ms); }

// One login: refused by the brake, or checked and then failed or passed.
struct Login {
  int ms;
  std::string address, name;
  bool right = false;
};

// `count` wrong logins of one name from one address, one every `everyMs` from `fromMs`.
std::vector<Login> Wrong(int count, const std::string& address, const std::string& name, int fromMs = 0,
                         int everyMs = 1000) {
  std::vector<Login> logins;
  for (int i = 0; i < count; ++i) logins.push_back({fromMs + i * everyMs, address, name});
  return logins;
}

std::vector<Login> operator+(std::vector<Login> a, const std::vector<Login>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the logins as the service does: a refused one is not checked, a right one passes.
void Attempt(LoginBrake& brake, const std::vector<Login>& logins) {
  for (const Login& l : logins) {
    const LoginBrake::Try attempt = brake.Begin(l.address, l.name, At(l.ms));
    if (attempt.refusedSeconds == 0 && l.right) brake.Passed(l.address, l.name, attempt.at);
  }
}

std::vector<Login> ManyNames(int count, const std::string& address, int fromMs) {
  std::vector<Login> logins;
  for (int i = 0; i < count; ++i) logins.push_back({fromMs + i, address, "user" + std::to_string(i)});
  return logins;
}

TEST(LoginBrakeTest, BrakesTheGuessedNameAtItsAddressForTheSecondsItSays) {
  const struct {
    const char* what;
    std::vector<Login> before;
    Login probe;
    int refusedSeconds;
  } kCases[] = {
      {"nine failures leave the name free", Wrong(9, "10.0.0.1", "ann"), {9000, "10.0.0.1", "ann"}, 0},
      {"ten brake it until the first is a minute old", Wrong(10, "10.0.0.1", "ann"),
       {10000, "10.0.0.1", "ann"}, 50},
      {"the seconds are rounded up", Wrong(10, "10.0.0.1", "ann"), {59001, "10.0.0.1", "ann"}, 1},
      {"a minute after the first it is free", Wrong(10, "10.0.0.1", "ann"), {60000, "10.0.0.1", "ann"}, 0},
      {"names are one name in any case", Wrong(10, "10.0.0.1", "Ann"), {10000, "10.0.0.1", "aNN"}, 50},
      {"another name from that address is free", Wrong(10, "10.0.0.1", "ann"),
       {10000, "10.0.0.1", "admin"}, 0},
      {"the name from another address is free", Wrong(10, "10.0.0.1", "ann"), {10000, "10.0.0.2", "ann"}, 0},
      // A client retrying a stale password every second: refused tries do not count, so once
      // the first minute is over it is checked again, not braked for as long as it retries.
      {"refused retries are not counted", Wrong(60, "10.0.0.1", "ann"), {60000, "10.0.0.1", "ann"}, 0},
      {"a right password takes its own try back",
       Wrong(9, "10.0.0.1", "ann") + std::vector<Login>{{9000, "10.0.0.1", "ann", true}},
       {9500, "10.0.0.1", "ann"}, 0},
      // Name spraying: one failure each of many names brakes the address as a whole.
      {"ninety-nine names leave the address free", ManyNames(99, "10.0.0.1", 0), {500, "10.0.0.1", "zed"}, 0},
      {"a hundred brake every name there", ManyNames(100, "10.0.0.1", 0), {500, "10.0.0.1", "zed"}, 60},
      {"and only there", ManyNames(100, "10.0.0.1", 0), {500, "10.0.0.2", "zed"}, 0},
      {"right logins do not count toward it",
       ManyNames(99, "10.0.0.1", 0) + std::vector<Login>{{200, "10.0.0.1", "ok", true}},
       {500, "10.0.0.1", "zed"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LoginBrake brake;
    Attempt(brake, c.before);
    EXPECT_EQ(brake.Begin(c.probe.address, c.probe.name, At(c.probe.ms)).refusedSeconds, c.refusedSeconds);
  }
}

// However many names and addresses fail, the tables keep their bounds; what gives way is what
// failed longest ago.
TEST(LoginBrakeTest, TheTablesStayBounded) {
  LoginBrake brake;
  Attempt(brake, Wrong(9, "10.0.0.1", "early"));
  std::vector<Login> spray;
  for (size_t i = 0; i < LoginBrake::kNames + 100; ++i) {
    spray.push_back({10000, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "x"});
  }
  Attempt(brake, spray);
  EXPECT_EQ(brake.Names(), LoginBrake::kNames);
  EXPECT_EQ(brake.Addresses(), LoginBrake::kAddresses);
  Attempt(brake, Wrong(10, "10.0.0.2", "guesser", 11000, 1));
  EXPECT_EQ(brake.Names(), LoginBrake::kNames);
  EXPECT_GT(brake.Begin("10.0.0.2", "guesser", At(12000)).refusedSeconds, 0);
  // The early failures gave way: one more is the tenth no longer.
  EXPECT_EQ(brake.Begin("10.0.0.1", "early", At(12000)).refusedSeconds, 0);
  EXPECT_EQ(brake.Begin("10.0.0.1", "early", At(12001)).refusedSeconds, 0);
}

}  // namespace
}  // namespace bvk
