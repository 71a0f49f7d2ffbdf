/*
 * Checks how a peer address picks its admitting feeds.dat entry and what rights that entry grants.
 * The first client entry whose pattern list matches decides, entries without the client flag are
 * passed over, and a peer that matches nothing is refused. The file test writes feeds.dat and
 * users.dat under a temporary config path, so it swaps the global settings and restores the
 * defaults at its end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/settings.h"
#include "service/engine/peeraccess.h"
#include "service/feeds/tests/feed_entries.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(PeerAccessTest, FirstMatchingClientEntryDecides) {
  const std::vector<FeedRecord> feeds = {
      FeedEntry("10.1.2.3", feedflags::kPull, "a pull feed named like the peer"),
      FeedEntry("192.168.1.*", feedflags::kClient | feedflags::kNoPosting, "lan, read only"),
      FeedEntry("192.168;10.*", feedflags::kClient | feedflags::kLogin, "wide, login"),
      FeedEntry("", feedflags::kClient, "empty list: everyone else"),
  };
  struct Case {
    const char* peer;
    const char* expected;  // description of the deciding entry, nullptr: refused
  };
  // An IPv4-mapped IPv6 peer matches the IPv4 pattern, and the empty peer matches nothing, not
  // even the empty list.
  const Case cases[] = {
      {"192.168.1.7", "lan, read only"},
      {"192.168.2.7", "wide, login"},
      {"10.1.2.3", "wide, login"},           // the pull feed of that name does not admit
      {"::ffff:192.168.1.9", "lan, read only"},
      {"172.16.0.1", "empty list: everyone else"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    auto entry = FindPeerFeed(feeds, c.peer);
    if (!c.expected) {
      EXPECT_FALSE(entry);
      continue;
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->description, c.expected);
  }
  // Without a catch-all entry, a peer that matches no pattern is refused.
  const std::vector<FeedRecord> lanOnly = {feeds[1]};
  EXPECT_FALSE(FindPeerFeed(lanOnly, "172.16.0.1"));
}

TEST(PeerAccessTest, RightsFollowTheEntryFlags) {
  ClientRights open = RightsOf(FeedEntry("*", feedflags::kClient, ""));
  EXPECT_TRUE(open.postingAllowed);
  EXPECT_TRUE(open.serverModeAllowed);
  EXPECT_FALSE(open.loginRequired);
  // kModeReader takes away server mode and kNoPosting takes away posting, while the other flags
  // each set their own right.
  ClientRights strict = RightsOf(FeedEntry("*",
      feedflags::kClient | feedflags::kLogin | feedflags::kNoPosting | feedflags::kModeReader |
          feedflags::kCreateGroups | feedflags::kSubgroupsOnly | feedflags::kNoHeaderCheck, ""));
  EXPECT_TRUE(strict.loginRequired);
  EXPECT_FALSE(strict.postingAllowed);
  EXPECT_FALSE(strict.serverModeAllowed);
  EXPECT_TRUE(strict.createGroups);
  EXPECT_TRUE(strict.subgroupsOnly);
  EXPECT_TRUE(strict.noHeaderCheck);
}

TEST(PeerAccessTest, FileLookups) {
  testing::TestRoot root;
  ServiceSettings s;
  s.ConfigPath = root.Under("/etc/brantovik");
  ReplaceSettings(s);
  FeedRecord out;
  EXPECT_FALSE(FindPeerFeed("127.0.0.1", out));  // no feeds.dat: nobody is admitted
  ASSERT_TRUE(StoreFeedRecord("ADD", FeedEntry("news.example", feedflags::kPull, "pull")));
  ASSERT_TRUE(StoreFeedRecord("ADD", FeedEntry("*", feedflags::kClient, "all")));
  EXPECT_TRUE(FindPeerFeed("127.0.0.1", out));
  EXPECT_EQ(out.description, "all");
  // Names compare without regard to case, and the flag argument is a mask: the pull feed is found
  // when the mask holds kPull, not when it holds only kPush.
  EXPECT_TRUE(ReadFeed("NEWS.example", out, feedflags::kPull | feedflags::kPush));
  EXPECT_FALSE(ReadFeed("news.example", out, feedflags::kPush));
  UserRecord group;
  group.name = "staff";
  group.flags = userflags::kGroup | userflags::kNtSecurity;
  ASSERT_TRUE(StoreUserRecord("ADD", group));
  UserRecord u;
  EXPECT_TRUE(ReadUser("Staff", u, userflags::kNtSecurity));
  EXPECT_FALSE(ReadUser("staff", u, userflags::kAdministrator));
  ReplaceSettings(ServiceSettings{});
}

}  // namespace
}  // namespace bvk
