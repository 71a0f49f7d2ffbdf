#include "service/feeds/pushfeed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/feeds/feedrun.h"
#include "service/store/feedfilename.h"
#include "service/store/runindexes.h"
#include "service/store/storepipeline.h"
#include "service/store/tests/news_root.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class PushWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s = NewsRootSettings(root_, "here");
    ReplaceSettings(s);
    for (const char* name : {"comp.a", "comp.b", "comp.x", "rec.c"}) {
      GroupRecord g;
      g.name = name;
      g.flags = groupflags::kNewsgroup | groupflags::kPosting;
      CatalogStoreGroup(g, false);
    }
  }
  static void Store(const std::string& id, const std::string& groups, const std::string& extra = "",
                    const std::string& origin = "", const std::string& indexFile = "") {
    const std::string text = "From: a@b\r\nNewsgroups: " + groups + "\r\nSubject: s\r\nMessage-ID: <" + id +
                             ">\r\n" + extra + "\r\nbody";
    StoreOptions options;
    options.storeInAnyGroup = true;
    options.originFeed = origin;
    options.indexFile = indexFile;
    std::string path = JoinPath(Settings()->TempPath, "in");
    ASSERT_TRUE(WriteFileAtomic(path, text));
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    std::string error;
    ASSERT_TRUE(StoreReceivedArticle(fd.fd, error, options)) << error;
  }
  static std::vector<std::string> Walk(const std::string& list) {
    FeedRecord feed;
    feed.name = "peer.example";
    feed.list = list;
    PushWalk walk(feed, DosDateTime{});
    std::vector<std::string> ids;
    PushArticle a;
    while (walk.Next(a)) ids.push_back(a.messageId);
    return ids;
  }
  testing::TestRoot root_;
};

TEST_F(PushWalkTest, OffersEachArticleOnceAndNothingFromThePeer) {
  Store("one@x", "comp.b,comp.a");
  Store("two@x", "comp.a");
  Store("three@x", "rec.c");
  Store("pulled@x", "comp.a", "", "peer.example");          // its pull feed brought it
  Store("relayed@x", "comp.b", "Path: peer.example!origin\r\n");  // it passed the peer
  Store("excluded@x", "comp.x");
  Store("other-origin@x", "comp.b", "", "elsewhere.example");
  // A pull run still going on files what it brings in its own index, not yet in index.dat.
  const std::string runIndex = FeedFileName("peer.example", ".idx");
  RunIndexClaim run(runIndex);
  Store("pulling@x", "comp.a", "", "peer.example", runIndex);
  // An empty list selects every group; a cross-post goes out at its first group in catalog order.
  EXPECT_EQ(Walk(""), (std::vector<std::string>{"one@x", "two@x", "other-origin@x", "excluded@x", "three@x"}));
  EXPECT_EQ(Walk("comp.*;!comp.x"), (std::vector<std::string>{"one@x", "two@x", "other-origin@x"}));
  EXPECT_EQ(Walk("<All Groups>;rec"), (std::vector<std::string>{"three@x"}));
}

// A walk while the peer's articles are being stored, as an immediate push run starts during an
// IHAVE feed or a pull: whatever it finds listed it knows as the peer's, at every moment.
TEST_F(PushWalkTest, APeersArticleIsNeverOfferedWhileItIsBeingStored) {
  constexpr int kArticles = 400;
  std::atomic<bool> done{false};
  std::vector<std::string> offered;
  std::thread walker([&] {
    while (!done) {
      for (const std::string& id : Walk("comp.*")) offered.push_back(id);
    }
  });
  for (int i = 0; i < kArticles; ++i) Store("peer" + std::to_string(i) + "@x", "comp.a", "", "peer.example");
  done = true;
  walker.join();
  EXPECT_TRUE(offered.empty()) << offered.size() << " offered, the first " << offered.front();
}

// The run's check before it dials: something is new exactly when the walk would offer it, so
// articles that came from the peer itself start no dial and no connection.
TEST_F(PushWalkTest, NewArticlesAreWhatTheWalkWouldOffer) {
  auto hasNew = [](const std::string& list) {
    FeedRecord feed;
    feed.name = "peer.example";
    feed.list = list;
    return HasNewArticles(feed, DosDateTime{});
  };
  Store("pulled@x", "comp.a", "", "peer.example");
  Store("relayed@x", "comp.b", "Path: peer.example!origin\r\n");
  Store("three@x", "rec.c");
  struct Case {
    const char* list;
    bool before, after;  // before and after a local article in comp.a
  } cases[] = {{"comp.*", false, true}, {"comp.b", false, false}, {"rec.*", true, true}, {"", true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(hasNew(c.list), c.before) << c.list;
    EXPECT_EQ(hasNew(c.list), !Walk(c.list).empty()) << c.list;
  }
  Store("local@x", "comp.a");
  for (const auto& c : cases) {
    EXPECT_EQ(hasNew(c.list), c.after) << c.list;
    EXPECT_EQ(hasNew(c.list), !Walk(c.list).empty()) << c.list;
  }
}

// A peer on the other end of a socket pair that greets, takes every offer and article, and
// answers QUIT; returns what it received.
std::string ScriptedPeer(int fd) {
  std::string got, pending;
  auto say = [&](const char* text) { EXPECT_GT(::write(fd, text, strlen(text)), 0); };
  say("200 hi\r\n");
  char buf[4096];
  bool data = false;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<size_t>(n));
    pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find("\r\n")) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      if (data) {
        if (line == ".") {
          data = false;
          say("235 ok\r\n");
        }
      } else if (line.rfind("IHAVE", 0) == 0) {
        data = true;
        say("335 go\r\n");
      } else if (line == "QUIT") {
        say("205 bye\r\n");
      } else {
        say("200 ok\r\n");
      }
    }
  }
  return got;
}

// An IHAVE run of the feed to peer.example over the socket, with the stop flag as given.
PushResult PushIhave(int socket, bool stop, int replyWaitMs) {
  FeedRecord feed;
  feed.name = "peer.example";
  feed.flags = feedflags::kPush | feedflags::kIhave;
  std::atomic<bool> flag{stop};
  PushOptions options;
  options.stop = &flag;
  options.replyWaitMs = replyWaitMs;
  return PushFeed(socket, "127.0.0.1", feed, options);
}

TEST_F(PushWalkTest, AStoppedRunIsNotComplete) {
  Store("one@x", "comp.a");
  for (bool stop : {true, false}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string got;
    std::thread peer([&] { got = ScriptedPeer(sv[1]); });
    PushResult r = PushIhave(sv[0], stop, 5000);
    ::shutdown(sv[1], SHUT_RDWR);
    peer.join();
    ::close(sv[1]);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.complete, !stop);
    EXPECT_EQ(r.accepted, stop ? 0 : 1);
    EXPECT_EQ(got.find("IHAVE <one@x>") != std::string::npos, !stop) << got;
    EXPECT_NE(got.find("QUIT\r\n"), std::string::npos);
  }
}

// A peer that never says a word: a stop of the service ends the run at once rather than after
// the reply wait (ten minutes here), and tells of no time-out.
TEST_F(PushWalkTest, AStopEndsTheWaitForASilentPeer) {
  Store("one@x", "comp.a");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PushResult r = PushIhave(sv[0], true, 600000);
  ::close(sv[1]);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.offered, 0);
  const std::string log = LoggedText();
  EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
}

// A peer whose greeting never ends (100 MB without a line end): the run ends broken after the
// splitter's limit, having sent nothing but read no more than that.
TEST_F(PushWalkTest, AnEndlessLineFromThePeerEndsTheRun) {
  Store("one@x", "comp.a");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  size_t written = 0;
  std::thread peer([&] {
    const std::string piece(65536, 'x');
    while (written < 100u * 1024 * 1024) {
      const ssize_t n = ::send(sv[1], piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the run closed its end
      written += static_cast<size_t>(n);
    }
  });
  FeedRecord feed;
  feed.name = "peer.example";
  feed.flags = feedflags::kPush | feedflags::kIhave;
  PushOptions options;
  options.replyWaitMs = 5000;
  PushResult r = PushFeed(sv[0], "127.0.0.1", feed, options);
  peer.join();
  ::close(sv[1]);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.offered, 0);
  EXPECT_LT(written, 100u * 1024 * 1024);
}

// What goes out on the socket for one article.
std::string Sent(const std::string& path, bool post) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(sv[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(SendPushArticle(sv[0], path, post));
  ::close(sv[0]);
  reader.join();
  ::close(sv[1]);
  return got;
}

TEST(PushArticle, SendsThePlainTextAndStripsServerFieldsForPost) {
  testing::TestRoot root;
  const std::string head =
      "Path: here!a\r\nXref: here comp.a:1\r\nSubject: s\r\nNNTP-Posting-Host: 10.0.0.1\r\n"
      "\tcontinued\r\nXref-Like: stays\r\n";
  const std::string text = head + "\r\n..dotted\r\nXref: in the body";
  const std::string plain = root.Under("/plain");
  ASSERT_TRUE(WriteFileAtomic(plain, text));
  const std::string scrambled = root.Under("/scrambled");
  {
    UniqueFd fd(::open(scrambled.c_str(), O_CREAT | O_WRONLY, 0644));
    size_t written;
    const char mark = 0;
    ASSERT_TRUE(WriteAll(fd.fd, std::string_view(&mark, 1)));
    ASSERT_TRUE(WriteScrambled(fd.fd, text.data(), text.size(), written, true));
  }
  const std::string posted = "Path: here!a\r\nSubject: s\r\nXref-Like: stays\r\n\r\n..dotted\r\nXref: in the body\r\n.\r\n";
  for (const auto& path : {plain, scrambled}) {
    EXPECT_EQ(Sent(path, false), text + "\r\n.\r\n") << path;
    EXPECT_EQ(Sent(path, true), posted) << path;
  }
  EXPECT_EQ(Sent(root.Under("/gone"), false), "\r\n.\r\n");
}

}  // namespace
}  // namespace bvk
