/*
 * Tests NewsService against settings that point into a per-test root. One test checks that a stop
 * requested before the listener opens still ends the accept loop and the service threads. The
 * other checks that the feed table is rebuilt only when LoadFeedTable is called.
 */
#include "service/newsservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/settings.h"
#include "platform/fs.h"
#include "service/feeds/tests/feed_entries.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root.Under("/etc/brantovik");
    s.LogPath = root.Under("/var/log/brantovik");
    s.Flags = flags::kSpecialIp;
    s.UseSpecialIP = "127.0.0.1";
    MakeDirectories(s.ConfigPath);
    ReplaceSettings(s);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  testing::TestRoot root;
};

// A stop from the control handler can come while the service is still starting.
TEST_F(Service, AStopDuringTheStartEndsTheAcceptLoopAndTheServiceThreads) {
  NewsService service;
  std::atomic<int> running{0};
  // The hook spins until the stop flag is set, so running back at 0 shows the flag reached it and
  // the thread was joined.
  service.Hooks().expiryThread = [&](const std::atomic<bool>& stop) {
    ++running;
    while (!stop) std::this_thread::yield();
    --running;
  };
  ASSERT_TRUE(service.Engine().StartWorkers(1));
  service.StartServiceThreads();
  // The stop comes after the threads start but before the listener opens; ListenLoop must then
  // return 0 instead of accepting.
  service.RequestStop();
  ASSERT_TRUE(service.Engine().OpenListener(0));
  EXPECT_EQ(service.Engine().ListenLoop(), 0);
  service.Engine().Shutdown();
  service.JoinServiceThreads();
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(service.StopRequested());
}

TEST_F(Service, TheFeedTableIsBuiltFromTheFileAtEveryLoad) {
  NewsService service;
  std::vector<size_t> loads;
  // Records one entry per load: the record count of the table handed to the hook.
  service.Hooks().loadFeedTable = [&](const FeedSnapshot& feeds) { loads.push_back(feeds.records.size()); };
  service.LoadFeedTable();
  ASSERT_TRUE(StoreFeedRecord("ADD", FeedEntry("news.example", feedflags::kPull)));
  ASSERT_TRUE(StoreFeedRecord("ADD", FeedEntry("*", feedflags::kClient)));
  EXPECT_TRUE(service.Feeds().FindClientEntry("127.0.0.1"));
  EXPECT_EQ(loads, std::vector<size_t>{0});  // a change of the file alone rebuilds no table
  service.LoadFeedTable();
  EXPECT_EQ(loads, (std::vector<size_t>{0, 2}));
}

}  // namespace
}  // namespace bvk
