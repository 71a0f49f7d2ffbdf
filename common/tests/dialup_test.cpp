/*
 * Tests how OpenDialup and CloseDialup share one dial-up line among several users, with a fake
 * line backend and a recorded retry pause in place of the real ones. Each user is a key in the
 * entry's section of the dial semaphore. A key's value is either the key of the user that dialled
 * or a marker such as kDialClosed, kDialOpened or kDialUnknown. The tests read these values, count
 * dials and hang-ups on the fake, and check that the section is empty once the line is released.
 */
#include "common/dialup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/dialsemaphore.h"
#include "platform/dialup.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class Dialup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every dial and hang-up goes to the fake, and the pause hook records the milliseconds asked
    // for instead of sleeping, so retry tests finish at once. TearDown passes nullptr to bring the
    // defaults back.
    SetDialupLinesForTesting(&lines);
    SetDialRetryPauseForTesting([this](int ms) { waits.push_back(ms); });
  }
  void TearDown() override {
    SetDialupLinesForTesting(nullptr);
    SetDialRetryPauseForTesting(nullptr);
  }
  bool Open(const char* key) {
    std::string error;
    return OpenDialup("isp", "user", "secret", error, key);
  }
  std::string ValueOf(const char* key) {
    return DialSemaphore::Load().Value("isp", key).value_or("<none>");
  }
  bool SectionEmpty() { return DialSemaphore::Load().Section("isp").empty(); }

  testing::TestRoot root;
  FakeDialupLines lines;
  std::vector<int> waits;
};

TEST_F(Dialup, ThreeUsersShareOneDialAndTheLastCloseHangsUp) {
  ASSERT_TRUE(Open("A"));
  ASSERT_TRUE(Open("B"));
  ASSERT_TRUE(Open("C"));
  EXPECT_EQ(lines.Dials("isp"), 1);
  // B and C found the line already up and hold A's key as their value: A is the one that dialled.
  EXPECT_EQ(ValueOf("B"), "A");
  EXPECT_EQ(ValueOf("C"), "A");
  EXPECT_TRUE(CloseDialup("isp", "A"));
  // A's key stays, marked closed, while others still use the line. The section is emptied only
  // when the last user closes and the line is hung up.
  EXPECT_EQ(ValueOf("A"), kDialClosed);
  EXPECT_TRUE(CloseDialup("isp", "B"));  // C still uses the line
  EXPECT_TRUE(lines.IsUp("isp"));
  EXPECT_EQ(lines.HangUps("isp"), 0);
  EXPECT_TRUE(CloseDialup("isp", "C"));
  EXPECT_FALSE(lines.IsUp("isp"));
  EXPECT_EQ(lines.HangUps("isp"), 1);
  EXPECT_TRUE(SectionEmpty());
}

TEST_F(Dialup, TheLineStaysUpUntilItsLastUserClosesInEitherOrder) {
  // The sharer closes first.
  ASSERT_TRUE(Open("A"));
  ASSERT_TRUE(Open("B"));
  EXPECT_TRUE(CloseDialup("isp", "B"));
  EXPECT_TRUE(lines.IsUp("isp"));
  EXPECT_TRUE(CloseDialup("isp", "A"));
  EXPECT_FALSE(lines.IsUp("isp"));
  // The dialler closes first.
  ASSERT_TRUE(Open("A"));
  ASSERT_TRUE(Open("B"));
  EXPECT_TRUE(CloseDialup("isp", "A"));
  EXPECT_TRUE(lines.IsUp("isp"));
  EXPECT_TRUE(CloseDialup("isp", "B"));
  EXPECT_FALSE(lines.IsUp("isp"));
  EXPECT_TRUE(SectionEmpty());
  EXPECT_EQ(lines.Dials("isp"), 2);
  EXPECT_EQ(lines.HangUps("isp"), 2);
}

// The dialler released the line while another shared it, then opened it again: it is a user
// again, and the other's close leaves the line up for it.
TEST_F(Dialup, AUserThatReopensItsReleasedLineKeepsItUp) {
  ASSERT_TRUE(Open("A"));
  ASSERT_TRUE(Open("B"));
  EXPECT_TRUE(CloseDialup("isp", "A"));
  EXPECT_EQ(ValueOf("A"), kDialClosed);
  ASSERT_TRUE(Open("A"));
  // Reopening its own released line marks A as opened again, without a new dial. B's close then
  // leaves the line up for A.
  EXPECT_EQ(ValueOf("A"), kDialOpened);
  EXPECT_TRUE(CloseDialup("isp", "B"));
  EXPECT_TRUE(lines.IsUp("isp"));
  EXPECT_EQ(lines.HangUps("isp"), 0);
  EXPECT_TRUE(CloseDialup("isp", "A"));
  EXPECT_FALSE(lines.IsUp("isp"));
  EXPECT_EQ(lines.Dials("isp"), 1);
  EXPECT_TRUE(SectionEmpty());
}

TEST_F(Dialup, ALineDialledOutsideIsSharedAndNeverHungUp) {
  lines.BringUp("isp");
  ASSERT_TRUE(Open("A"));
  // A line already up before any Open is marked kDialUnknown. Closing it leaves it up, and the
  // fake counts no dial.
  EXPECT_EQ(ValueOf("A"), kDialUnknown);
  EXPECT_TRUE(CloseDialup("isp", "A"));
  EXPECT_TRUE(lines.IsUp("isp"));
  EXPECT_EQ(lines.Dials("isp"), 0);
  EXPECT_TRUE(SectionEmpty());
}

TEST_F(Dialup, ThreeFailedDialsGiveUpAfterTwoWaits) {
  lines.failDials = true;
  std::string error;
  EXPECT_FALSE(OpenDialup("isp", "user", "secret", error, "A"));
  EXPECT_EQ(lines.Dials("isp"), 3);
  // Three dials with a 30000 ms pause between each pair, so two pauses in all. The failure leaves
  // no key for A.
  EXPECT_EQ(waits, (std::vector<int>{30000, 30000}));
  EXPECT_EQ(error, "The remote computer did not respond");
  EXPECT_EQ(ValueOf("A"), "<none>");
}

TEST_F(Dialup, TwoUsersOpeningAtOnceDialOnce) {
  // Each fake dial takes 100 ms, long enough for both threads to call Open while the first dial is
  // still running. Only one dial may happen.
  lines.dialDelayMs = 100;
  std::atomic<int> opened{0};
  std::thread a([&] { opened += Open("A"); });
  std::thread b([&] { opened += Open("B"); });
  a.join();
  b.join();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(lines.Dials("isp"), 1);
}

TEST_F(Dialup, WithoutDialUpNetworkingNothingDials) {
  SetDialupLinesForTesting(nullptr);  // the default backend, "none"
  std::string error;
  EXPECT_FALSE(OpenDialup("isp", "user", "secret", error, "A"));
  EXPECT_EQ(error, "Could not load 'rasapi32.dll'");
}

TEST_F(Dialup, TheServiceRemovesItsOwnKeysAtStart) {
  ASSERT_TRUE(Open("news.example (push)"));
  ASSERT_TRUE(Open("<BrantovikControl>"));
  // Only the keys in the list are removed. The control key stays and still names the removed key
  // as the one that dialled, and FindSemaphoreUser finds it by that value even with the entry name
  // in another case.
  RemoveDialupUsers({"news.example", "news.example (push)", "news.example (body)"});
  EXPECT_EQ(ValueOf("news.example (push)"), "<none>");
  EXPECT_EQ(ValueOf("<BrantovikControl>"), "news.example (push)");
  std::string key;
  EXPECT_TRUE(FindSemaphoreUser("ISP", "news.example (push)", key));
  EXPECT_EQ(key, "<BrantovikControl>");
}

}  // namespace
}  // namespace bvk
