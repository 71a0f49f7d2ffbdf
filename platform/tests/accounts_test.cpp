// NSS lookups and PAM logons, on private account files only.
#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace bvk
