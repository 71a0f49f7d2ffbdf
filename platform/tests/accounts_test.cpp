// NSS lookups and PAM logons, on private account files only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "platform/accounts.h"
#include "testing/account_sandbox.h"

namespace bvk {
namespace {

TEST(AccountsTest, GroupsNamesAndLogons) {
  if (!testing::InsideAccountSandbox()) {
    testing::AccountSandbox sandbox({{"ulla", "pw", "bvknntp", {"news"}}, {"exp", "pw", "other", {}}});
    ASSERT_EQ(sandbox.RunCurrentTestInside(), 0);
    return;
  }
  EXPECT_TRUE(IsAccountInGroup("ulla", "news"));
  EXPECT_TRUE(IsAccountInGroup("ulla", "ulla"));  // the primary group
  EXPECT_FALSE(IsAccountInGroup("exp", "news"));
  EXPECT_FALSE(IsAccountInGroup("nobody-here", "news"));
  EXPECT_EQ(AccountFullName("ulla").value_or("?"), "ulla Tester");
  EXPECT_FALSE(AccountFullName("nobody-here"));
  auto groups = ListAccountGroups();
  EXPECT_NE(std::find(groups.begin(), groups.end(), "news"), groups.end());

  struct Case {
    const char* user;
    const char* password;
    LogonStatus status;
  };
  const Case cases[] = {
      {"ulla", "pw", LogonStatus::kOk},
      {"ulla", "PW", LogonStatus::kFailed},
      {"exp", "pw", LogonStatus::kAccountRefused},
      {"nobody-here", "pw", LogonStatus::kFailed},
      {"", "pw", LogonStatus::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(LogonAccount(c.user, c.password).status, c.status);
  }
}

// A module's delay after a failure (pam_unix asks for two seconds) is not waited for inside
// LogonAccount: the stack here asks for a minute, and the failure must come long before it.
TEST(AccountsTest, AFailedLogonWaitsForNoDelayOfPam) {
  if (!testing::InsideAccountSandbox()) {
    testing::AccountSandbox sandbox({{"ulla", "pw", "bvknntp", {}}}, false, 60u * 1000 * 1000);
    ASSERT_EQ(sandbox.RunCurrentTestInside(), 0);
    return;
  }
  auto failed = std::async(std::launch::async, [] { return LogonAccount("ulla", "wrong").status; });
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(failed.get(), LogonStatus::kFailed);
  EXPECT_EQ(LogonAccount("ulla", "pw").status, LogonStatus::kOk);
}

}  // namespace
}  // namespace bvk
