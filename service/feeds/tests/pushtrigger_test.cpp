#include "service/feeds/pushtrigger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/recordfile.h"
#include "common/settings.h"
#include "common/stamprecord.h"
#include "platform/fs.h"
#include "service/engine/feedsnapshot.h"
#include "service/engine/servicehooks.h"
#include "service/feeds/feedengine.h"
#include "service/store/pushmark.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(PushMarking, AFeedIsMarkedWhenItsListSelectsAStoredGroup) {
  struct Case {
    const char* list;
    const char* group;
    bool marked;
  };
  const Case cases[] = {
      {"comp.*", "comp.lang.c", true},
      {"comp", "comp.lang.c", true},
      {"comp", "computer.x", false},
      {"<All Groups>", "alt.anything", true},
      {"", "alt.anything", true},  // the editor's "all groups"
      {"!alt.test", "comp.x", true},
      {"!alt.test", "alt.test", false},
      {"comp.*;!comp.binaries", "comp.binaries.x", false},
      {"!comp.binaries;comp.*", "comp.binaries.x", false},  // an exclusion wins in any order
      {"rec.*;comp.lang.c", "comp.lang.c", true},
      {"rec.*", "comp.lang.c", false},
  };
  for (const auto& c : cases) {
    FeedRecord feed;
    feed.list = c.list;
    EXPECT_EQ(PushFeedWants(feed, {c.group}), c.marked) << c.list << " / " << c.group;
  }
  FeedRecord feed;
  feed.list = "comp.*";
  EXPECT_TRUE(PushFeedWants(feed, {"rec.a", "comp.b"}));
  EXPECT_FALSE(PushFeedWants(feed, {}));
}

TEST(PushMarking, AGroupTextIsCutAtSemicolonsThenCommas) {
  EXPECT_EQ(SplitGroupText("a.b"), std::vector<std::string>{"a.b"});
  EXPECT_EQ(SplitGroupText("a.b,c.d"), (std::vector<std::string>{"a.b", "c.d"}));
  EXPECT_EQ(SplitGroupText("a.b; c.d ,,e"), (std::vector<std::string>{"a.b", "c.d", "e"}));
  EXPECT_TRUE(SplitGroupText("").empty());
}

class InstalledMarker : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root.Under("/etc/brantovik");
    MakeDirectories(s.ConfigPath);
    ReplaceSettings(s);
  }
  void TearDown() override {
    SetPushMarker(nullptr);
    ServiceFeedTable().Load(FeedTable::Entries{});
    ReplaceSettings(ServiceSettings{});
  }
  static FeedRecord Push(std::string name, std::string list) {
    FeedRecord f;
    f.name = std::move(name);
    f.flags = feedflags::kPush;
    f.schedule = "0000001271";
    f.list = std::move(list);
    return f;
  }
  testing::TestRoot root;
};

// The store hands the marker the groups that took the article; a feed that never ran gets its
// stamp record with pending 1 and both stamps zero.
TEST_F(InstalledMarker, TheStoredGroupsMarkTheFeedsThatServeThem) {
  ASSERT_TRUE(StoreFeedRecord("ADD", Push("comp.peer", "comp.*")));
  ASSERT_TRUE(StoreFeedRecord("ADD", Push("rec.peer", "rec.*")));
  FeedRecord pull = Push("pull.peer", "comp.*");
  pull.flags = feedflags::kPull;
  ASSERT_TRUE(StoreFeedRecord("ADD", pull));
  ServiceHooks hooks;
  RegisterFeedEngine(hooks);
  FeedSnapshotSource feeds;
  hooks.loadFeedTable(*feeds.Reload());

  MarkPushFeeds(std::vector<std::string>{"comp.lang.c", "misc.x"});
  FeedStamps stamps;
  StampAnswer comp = stamps.Read("comp.peer", feedflags::kPush, 0);
  EXPECT_TRUE(comp.wanted);
  EXPECT_EQ(comp.stamp.date, 0);
  std::vector<std::string> raw;
  ASSERT_TRUE(ReadRecords(StampFilePath(), kStampRecordSize, raw));
  ASSERT_EQ(raw.size(), 1u);  // neither the rec feed nor the pull feed
  StampRecord r = DecodeStampRecord(raw[0]);
  EXPECT_EQ(r.feedName, "comp.peer");
  EXPECT_EQ(r.kind, feedflags::kPush);
  EXPECT_EQ(r.pending, 1u);

  // A marked feed that has run keeps its stamps.
  const DosDateTime ran{PackDosDate(2024, 3, 1), PackDosTime(1, 0, 0)};
  ASSERT_TRUE(stamps.SetStamps("rec.peer", feedflags::kPush, ran, 0));
  EXPECT_FALSE(stamps.Read("rec.peer", feedflags::kPush, 0).wanted);
  MarkPushFeeds(std::string_view("rec.arts"));
  StampAnswer rec = stamps.Read("rec.peer", feedflags::kPush, 1);
  EXPECT_TRUE(rec.wanted);
  EXPECT_EQ(rec.stamp.date, ran.date);
}

// While the scheduler runs, a store only hands its groups over: the marking is done beside the
// scheduler, and what is handed over before a stop is marked before the scheduler has ended.
TEST_F(InstalledMarker, WithTheSchedulerRunningMarksAreMadeBesideItAndKeptAtAStop) {
  FeedRecord push = Push("comp.peer", "comp.*");
  push.schedule = "0000001275";  // at start-up only: no run while the test lasts
  ASSERT_TRUE(StoreFeedRecord("ADD", push));
  ServiceHooks hooks;
  RegisterFeedEngine(hooks);
  FeedSnapshotSource feeds;
  hooks.loadFeedTable(*feeds.Reload());
  std::atomic<bool> stop{false};
  std::thread scheduler(hooks.feedSchedulerThread, std::cref(stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its marker is up
  MarkPushFeeds(std::vector<std::string>{"comp.lang.c"});
  stop = true;
  scheduler.join();
  std::vector<std::string> raw;
  ASSERT_TRUE(ReadRecords(StampFilePath(), kStampRecordSize, raw));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(DecodeStampRecord(raw[0]).pending, 1u);
}

// The peer an article came from (the pull feed of the same name, or a host of its Path) is not
// marked: its push run would pass the article over and leave the mark for good.
TEST_F(InstalledMarker, TheFeedOfThePeerTheArticleCameFromIsNotMarked) {
  ASSERT_TRUE(StoreFeedRecord("ADD", Push("peer.a", "comp.*")));
  ASSERT_TRUE(StoreFeedRecord("ADD", Push("peer.b", "comp.*")));
  FeedRecord pull = Push("peer.a", "comp.*");
  pull.flags = feedflags::kPull;
  ASSERT_TRUE(StoreFeedRecord("ADD", pull));
  ServiceHooks hooks;
  RegisterFeedEngine(hooks);
  FeedSnapshotSource feeds;
  hooks.loadFeedTable(*feeds.Reload());
  const struct {
    const char* what;
    ArticleOrigin from;
    std::vector<std::string> marked;
  } cases[] = {
      {"pulled from peer.a", {"peer.a", "h!peer.a!x"}, {"peer.b"}},
      {"offered by peer.b", {"", "h!PEER.B!x"}, {"peer.a"}},
      {"posted by a reader", {"", "h"}, {"peer.a", "peer.b"}},
  };
  for (const auto& c : cases) {
    ::unlink(StampFilePath().c_str());
    MarkPushFeeds(std::vector<std::string>{"comp.lang.c"}, c.from);
    std::vector<std::string> raw, marked;
    ReadRecords(StampFilePath(), kStampRecordSize, raw);
    for (const auto& r : raw) marked.push_back(DecodeStampRecord(r).feedName);
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, c.marked) << c.what;
  }
  EXPECT_EQ(PushFeedsOfOrigin(ServiceFeedTable(), "", "h!peer.a.example!x"), std::vector<std::string>{});
}

}  // namespace
}  // namespace bvk
