#include "service/engine/feedsnapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/fs.h"
#include "service/feeds/tests/feed_entries.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

FeedRecord Client(const std::string& patterns, const std::string& description) {
  return FeedEntry(patterns, feedflags::kClient, description);
}

class FeedSnapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root.Under("/etc/brantovik");
    MakeDirectories(s.ConfigPath);
    ReplaceSettings(s);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }

  // Rewrites feeds.dat in place (same file, truncated), as a tool without a temporary file does.
  void WriteInPlace(const FeedRecord& record) {
    int fd = ::open(FeedsFilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, EncodeFeedRecord(record)));
    ::close(fd);
  }
  std::string Admits(const char* peer) {
    auto entry = feeds.FindClientEntry(peer);
    return entry ? entry->description : "none";
  }

  testing::TestRoot root;
  FeedSnapshotSource feeds;
};

TEST_F(FeedSnapshots, FollowTheFileFromOneLookToTheNext) {
  EXPECT_FALSE(feeds.Current()->readable);  // no feeds.dat: nobody is admitted
  EXPECT_EQ(Admits("127.0.0.1"), "none");
  ASSERT_TRUE(StoreFeedRecord("ADD", Client("10.*", "lan")));
  EXPECT_EQ(Admits("10.1.2.3"), "lan");
  EXPECT_EQ(Admits("127.0.0.1"), "none");
  // Two writes of the same size right after each other: file times may not tell them apart.
  WriteInPlace(Client("127.*", "loop"));
  EXPECT_EQ(Admits("127.0.0.1"), "loop");
  WriteInPlace(Client("127.*", "LOOP"));
  EXPECT_EQ(Admits("127.0.0.1"), "LOOP");
  ASSERT_EQ(::unlink(FeedsFilePath().c_str()), 0);
  EXPECT_EQ(Admits("127.0.0.1"), "none");
}

// With the descriptor table full the file cannot be opened: that is no refusal of the peer but
// "cannot tell now", and the next look, with descriptors again, admits it.
TEST_F(FeedSnapshots, WithoutADescriptorThePeerCannotBeChecked) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks need descriptors (a pipe per memory probe): with none left they
  // report every check as a fault of the program.
  GTEST_SKIP() << "needs a process without sanitizers";
#endif
  ASSERT_TRUE(StoreFeedRecord("ADD", Client("*", "all")));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> filled;
  {
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) filled.push_back(fd);
    const FeedSnapshotSource::PeerCheck check = feeds.CheckPeer("127.0.0.1");
    EXPECT_TRUE(check.unavailable);
    EXPECT_FALSE(check.entry);
    for (int fd : filled) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  }
  const FeedSnapshotSource::PeerCheck check = feeds.CheckPeer("127.0.0.1");
  EXPECT_FALSE(check.unavailable);
  ASSERT_TRUE(check.entry);
  EXPECT_EQ(check.entry->description, "all");
  // A missing file is a refusal as before.
  ASSERT_EQ(::unlink(FeedsFilePath().c_str()), 0);
  EXPECT_FALSE(feeds.CheckPeer("127.0.0.1").unavailable);
}

TEST_F(FeedSnapshots, AnUnchangedFileIsNotReadAgainButAReloadReadsIt) {
  ASSERT_TRUE(StoreFeedRecord("ADD", Client("*", "all")));
  timeval past[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimes(FeedsFilePath().c_str(), past), 0);
  auto first = feeds.Current();
  EXPECT_EQ(feeds.Current(), first);
  auto reloaded = feeds.Reload();
  EXPECT_NE(reloaded, first);
  EXPECT_EQ(reloaded->records.size(), 1u);
  EXPECT_EQ(feeds.Current(), reloaded);
}

TEST_F(FeedSnapshots, ANewConfigPathIsAnotherFile) {
  ASSERT_TRUE(StoreFeedRecord("ADD", Client("*", "first")));
  EXPECT_EQ(Admits("127.0.0.1"), "first");
  ServiceSettings s = *Settings();
  s.ConfigPath = root.Under("/etc/other");
  MakeDirectories(s.ConfigPath);
  ReplaceSettings(s);
  EXPECT_EQ(Admits("127.0.0.1"), "none");
}

}  // namespace
}  // namespace bvk
