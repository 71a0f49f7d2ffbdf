// AUTHINFO and administrator checks against users.dat and, through PAM, Unix accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "common/settings.h"
#include "common/userrecord.h"
#include "service/engine/readerauth.h"
#include "testing/account_sandbox.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

UserRecord User(std::string name, std::string password, uint32_t flags, std::string memberOf = "") {
  UserRecord u;
  u.name = std::move(name);
  u.password = std::move(password);
  u.flags = flags;
  u.memberOf = std::move(memberOf);
  return u;
}

FeedRecord Client(std::string patterns, std::string admitted) {
  FeedRecord f;
  f.name = std::move(patterns);
  f.list = std::move(admitted);
  f.flags = feedflags::kClient;
  return f;
}

// One login of a table: who, from where, as an administrator or not, and the outcome.
struct Login {
  const char* user;
  const char* password;
  const char* peer;
  bool admin;
  bool expected;
  const char* reply = "502 Authentication failed\r\n";  // of a refusal
};

// Tries the login; `accepted(record)` checks the record of one that succeeds.
template <typename Fn>
void TryLogin(const Login& c, Fn&& accepted) {
  SCOPED_TRACE(std::string(c.user) + "/" + c.password + "@" + c.peer + (c.admin ? " admin" : ""));
  std::string reply;
  UserRecord record;
  EXPECT_EQ(AuthenticateUser(c.user, c.password, c.peer, reply, record, c.admin), c.expected);
  if (c.expected) {
    accepted(record);
  } else {
    EXPECT_EQ(reply, c.reply);
  }
}

// Hosts 10.9.* list the Unix-account group, other 10.* hosts the group "lan", 192.168.* only
// "carl", everything else nobody. Only 10.9.* peers ever reach PAM, and only in the sandbox.
class ReaderAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root_.Under("/etc/brantovik");
    ReplaceSettings(s);
    ASSERT_TRUE(StoreFeedRecord("ADD", Client("10.9.*", "unixreaders")));
    ASSERT_TRUE(StoreFeedRecord("ADD", Client("10.*", "lan")));
    ASSERT_TRUE(StoreFeedRecord("ADD", Client("192.168.*", "carl")));
    ASSERT_TRUE(StoreFeedRecord("ADD", Client("*", "")));
    const uint32_t restricted = userflags::kRestricted;
    for (const auto& u : {User("alice", "Secret", 0), User("lan", "", userflags::kGroup),
                          User("rita", "pw", restricted, "other;lan"), User("carl", "pw", restricted),
                          User("root", "adm", userflags::kAdministrator),
                          User("radm", "adm", userflags::kAdministrator | restricted, "lan")}) {
      UserRecord withList = u;
      withList.accessList = "comp.*";
      ASSERT_TRUE(StoreUserRecord("ADD", withList));
    }
    UserRecord unixGroup = User("unixreaders", "", userflags::kGroup | userflags::kNtSecurity);
    unixGroup.ntAccount = "newsreaders";
    unixGroup.ntDomain = ".";
    unixGroup.accessList = "local.*";
    ASSERT_TRUE(StoreUserRecord("ADD", unixGroup));
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  testing::TestRoot root_;
};

TEST_F(ReaderAuthTest, UsersOfTheUsersFile) {
  const Login cases[] = {
      {"alice", "Secret", "172.16.0.1", false, true},
      {"ALICE", "sECRET", "172.16.0.1", false, true},  // names and passwords ignore case
      {"alice", "wrong", "172.16.0.1", false, false},
      {"alice", "", "172.16.0.1", false, false},
      {"lan", "", "10.0.0.1", false, false},          // groups cannot log in
      {"rita", "pw", "10.0.0.1", false, true},        // restricted, admitted through a group
      {"rita", "pw", "192.168.0.1", false, false},    // the entry lists neither her nor a group
      {"carl", "pw", "192.168.0.1", false, true},     // restricted, listed by name
      {"carl", "pw", "10.0.0.1", false, false},
      {"root", "adm", "172.16.0.1", true, true},
      {"alice", "Secret", "172.16.0.1", true, false}, // no administrator flag
      {"radm", "adm", "10.0.0.1", true, true},
      {"radm", "adm", "172.16.0.1", true, false},     // the host restriction holds for admins too
      {"alice", "Secret", "", false, false},          // unknown peer
  };
  for (const auto& c : cases) {
    TryLogin(c, [&c](const UserRecord& record) {
      if (!c.admin) {
        EXPECT_EQ(record.accessList, "comp.*");
      }
    });
  }
}

TEST_F(ReaderAuthTest, NoUsersFileLetsNobodyIn) {
  ASSERT_TRUE(StoreUserRecord("DELETE", User("alice", "", 0)));
  std::remove(UsersFilePath().c_str());
  std::string reply;
  UserRecord record;
  EXPECT_FALSE(AuthenticateUser("root", "adm", "10.0.0.1", reply, record, false));
}

TEST_F(ReaderAuthTest, UnixAccountsThroughAnAccountGroup) {
  if (!testing::InsideAccountSandbox()) {
    testing::AccountSandbox sandbox({
        {"ulla", "unixpw", "bvknntp", {"newsreaders"}},
        {"otto", "ottopw", "bvknntp", {"users"}},
        {"exp", "exppw", "otherservice", {"newsreaders"}},
    }, true);
    ASSERT_EQ(sandbox.RunCurrentTestInside(), 0);
    return;
  }
  const Login cases[] = {
      {"ulla", "unixpw", "10.9.0.1", false, true, ""},
      {"ulla", "unixpw", "10.9.0.1", true, false, "502 Authentication failed\r\n"},
      {"ulla", "unixpw", "172.16.0.1", false, false, "502 Authentication failed\r\n"},  // entry lists no such group
      {"ulla", "nope", "10.9.0.1", false, false, "502 Authentication failed (7)\r\n"},  // PAM_AUTH_ERR
      {"otto", "ottopw", "10.9.0.1", false, false, "502 Authentication failed\r\n"},   // not a member
      {"exp", "exppw", "10.9.0.1", false, false, "502 Authentication failed (6)\r\n"}, // account check refuses
  };
  for (const auto& c : cases) {
    TryLogin(c, [](const UserRecord& record) {
      EXPECT_EQ(record.name, "unixreaders");
      EXPECT_EQ(record.accessList, "local.*");
    });
  }
  // PAM knows where each login came from (PAM_RHOST): a failed one can be traced.
  const std::vector<std::string> hosts = testing::SandboxRemoteHosts();
  EXPECT_GE(hosts.size(), 4u);  // ulla twice, otto, exp
  for (const std::string& h : hosts) EXPECT_EQ(h, "10.9.0.1");
}

}  // namespace
}  // namespace bvk
