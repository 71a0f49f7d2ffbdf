#include "service/engine/loginbrake.h"

#include <gtest/gtest.h>

#include <string>

namespace bvk {
namespace {

using Clock = LoginBrake::Clock;
using std::chrono::seconds;

// Failures of one address brake that address alone, for as long as its last failures lie within
// the window; attempts while braked keep it braked.
TEST(LoginBrakeTest, FailuresInTheWindowBrakeTheirAddressOnly) {
  const Clock::time_point t0 = Clock::now();
  const struct {
    int failures;        // from 10.0.0.1, one a second from t0
    int checkedAfter;    // seconds after t0
    bool braked;
  } kCases[] = {
      {0, 0, false},
      {9, 9, false},
      {10, 10, true},
      {10, 59, true},   // the first failure is still within the window
      {10, 60, false},  // it has aged out
      {25, 74, true},   // the last ten (15 to 24) lie within the window
      {25, 75, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, checked at " + std::to_string(c.checkedAfter));
    LoginBrake brake;
    for (int i = 0; i < c.failures; ++i) brake.Failed("10.0.0.1", t0 + seconds(i));
    EXPECT_EQ(brake.Braked("10.0.0.1", t0 + seconds(c.checkedAfter)), c.braked);
    EXPECT_FALSE(brake.Braked("10.0.0.2", t0 + seconds(c.checkedAfter)));
  }
}

// The table stays bounded: a new address makes room, first from addresses whose failures are
// all old, else from the one quiet the longest; a guessing address keeps its place meanwhile.
TEST(LoginBrakeTest, TheTableStaysBounded) {
  const Clock::time_point t0 = Clock::now();
  LoginBrake brake;
  for (size_t i = 0; i < LoginBrake::kFailures; ++i) brake.Failed("guesser", t0 + seconds(101));
  for (size_t i = 0; i + 1 < LoginBrake::kAddresses; ++i) brake.Failed("old" + std::to_string(i), t0);
  EXPECT_EQ(brake.Addresses(), LoginBrake::kAddresses);
  brake.Failed("new", t0 + seconds(100));  // the old ones have aged out
  EXPECT_EQ(brake.Addresses(), 2u);
  for (size_t i = 0; i + 2 < LoginBrake::kAddresses; ++i) {
    brake.Failed("recent" + std::to_string(i), t0 + seconds(102));
  }
  brake.Failed("newest", t0 + seconds(103));  // none aged out: "new", the quietest, gives way
  EXPECT_EQ(brake.Addresses(), LoginBrake::kAddresses);
  EXPECT_TRUE(brake.Braked("guesser", t0 + seconds(103)));
}

}  // namespace
}  // namespace bvk
