/*
 * Tests FeedThread, the run of one claimed feed, with every outside effect supplied through
 * FeedRunEnv. The fixture holds the feed records, a clock that stands still, a stamp.dat under a
 * test root, and a connection made from a socketpair. It also records dial-ups and notices and
 * keeps one TestClient per feed kind. The cases check when the stamps and the pending mark move,
 * which runs end before connecting, how dial-up feeds dial and hang up, and that stamp.dat keeps
 * whole records when a writer is killed.
 */
#include "common/eventlog.h"
#include "service/feeds/feedrun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/recordfile.h"
#include "common/settings.h"
#include "common/stamprecord.h"
#include "platform/fs.h"
#include "testing/scoped_tz.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

constexpr std::time_t kNow = 1710138480;  // 2024-03-11 06:28:00 UTC

// Time moves only when a test sets `now`, and Pause returns at once, so a run never waits.
class StillClock : public SchedulerClock {
 public:
  std::time_t Now() override { return now; }
  bool Pause(int, const std::atomic<bool>& stop) override { return !stop; }
  std::time_t now = kNow;
};

// A client that says how its session ended and can act meanwhile (a store marking the feed).
class TestClient : public FeedClient {
 public:
  // Records what the run passed in, closes the socket it was given, runs the optional hook and
  // returns the preset result.
  FeedClientResult Run(FeedRecord& feed, const FeedRunContext& context) override {
    ++runs;
    lastTimer = context.timer;
    maxBytes = context.maxArticleBytes;
    if (context.socket >= 0) ::close(context.socket);
    if (during) during(feed);
    return result;
  }
  int runs = 0;
  std::string lastTimer;
  int64_t maxBytes = 0;
  // The first field is whether the session ended normally; the import test uses the second as a
  // count of imported articles, where 0 leaves the stamps alone.
  FeedClientResult result{true, 0};
  std::function<void(const FeedRecord&)> during;
};

struct Notice {
  int kind;
  std::string name, second;
  bool operator==(const Notice&) const = default;
};

class FeedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    // The log goes under the test root, so tests can read back what a run logged.
    s.LogPath = root.Under("/var/log/brantovik");
    s.LogLevel = 5;
    MakeDirectories(s.LogPath);
    ReplaceSettings(s);
    env.table = &table;
    env.stamps = &stamps;
    env.clock = &clock;
    env.stop = &stop;
    // The first record with that exact name and a flag in the mask wins, so a push record and a
    // pull record of the same name resolve by kind.
    env.readFeed = [&](std::string_view name, FeedRecord& out, uint32_t mask) {
      for (const auto& f : feeds) {
        if (f.name == name && (f.flags & mask)) {
          out = f;
          return true;
        }
      }
      return false;
    };
    env.hasNewArticles = [&](const FeedRecord&, DosDateTime) { return hasNew; };
    // Every attempt is counted and reports the same peer address. A timed-out attempt returns -1;
    // otherwise the far end of the pair is closed at once, so the client reads end of file.
    env.connect = [&](const FeedRecord&, std::string& peer, bool& timedOut, const std::atomic<bool>&) {
      ++connects;
      peer = "192.0.2.7";
      timedOut = connectTimesOut;
      if (connectTimesOut) return -1;
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
      ::close(fds[1]);
      return fds[0];
    };
    env.openDialup = [&](std::string_view entry, std::string_view, std::string_view, std::string& error,
                         std::string_view key) {
      // Each dial is recorded as "entry|key" so tests can check which key a feed dials under.
      dialed.push_back(std::string(entry) + "|" + std::string(key));
      error = dialFails ? "No answer" : "";
      return !dialFails;
    };
    env.closeDialup = [&](std::string_view entry, std::string_view key) {
      closed.push_back(std::string(entry) + "|" + std::string(key));
      return true;
    };
    env.notify = [&](int kind, std::string_view name, std::string_view second) {
      notices.push_back({kind, std::string(name), std::string(second)});
    };
    // A kind without a registered client yields null, which is the "No client" case.
    env.findClient = [&](uint32_t kind) -> std::shared_ptr<FeedClient> {
      auto it = clients.find(kind);
      return it == clients.end() ? nullptr : it->second;
    };
  }
  // The settings are reset so the log path does not carry over into other tests.
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }

  // The reference points into a vector and holds only until the next AddFeed; callers finish with
  // it before adding again.
  FeedRecord& AddFeed(std::string name, uint32_t flags) {
    FeedRecord f;
    f.name = std::move(name);
    f.flags = flags;
    f.port = 119;
    f.schedule = "0000001271";
    feeds.push_back(f);
    return feeds.back();
  }
  // Starts a run as the scheduler does: claim, then the run.
  int Run(const std::string& name, uint32_t kind, uint32_t mode, std::string timer = "0000001271") {
    // The feed is claimed first as the scheduler does; the check after the run requires FeedThread
    // to release it on every path.
    EXPECT_TRUE(table.TryClaim(name, kind));
    FeedThreadParams p{0, name, kind, std::move(timer), mode};
    int result = FeedThread(p, env);
    EXPECT_FALSE(table.IsBusy(name, kind)) << "every run releases its feed";
    return result;
  }
  // When no record matches, a default record is returned, whose pending is 0.
  StampRecord Stamp(const std::string& name, uint32_t kind) {
    std::vector<std::string> raw;
    ReadRecords(stamps.Path(), kStampRecordSize, raw);
    for (const auto& bytes : raw) {
      StampRecord r = DecodeStampRecord(bytes);
      if (r.feedName == name && r.kind == kind) return r;
    }
    return {};
  }
  // Registers a fresh client for the kind and replaces any earlier one.
  std::shared_ptr<TestClient> Client(uint32_t kind) {
    auto c = std::make_shared<TestClient>();
    clients[kind] = c;
    return c;
  }

  // UTC makes local time equal GMT, so At() gives the same date and time the run stores.
  testing::ScopedTz tz{"UTC"};
  testing::TestRoot root;
  FeedStamps stamps{root.Under("/etc/brantovik/stamp.dat")};
  FeedTable table;
  StillClock clock;
  std::atomic<bool> stop{false};
  FeedRunEnv env;
  std::vector<FeedRecord> feeds;
  std::map<uint32_t, std::shared_ptr<FeedClient>> clients;
  bool hasNew = true, connectTimesOut = false, dialFails = false;
  int connects = 0;
  std::vector<std::string> dialed, closed;
  std::vector<Notice> notices;
};

const DosDateTime kBefore{PackDosDate(2024, 3, 1), PackDosTime(1, 0, 0)};
DosDateTime At(std::time_t t) { return ToDosDateTime(GmtTime(t)); }
bool Same(DosDateTime a, DosDateTime b) { return a.date == b.date && a.time == b.time; }

TEST_F(FeedRun, StampsMoveToTheConnectionTimeOnlyAfterANormalEnd) {
  struct Case {
    const char* what;
    uint32_t kind;
    bool normalEnd;
    bool stampsMove;
    uint32_t pendingAfter;
  };
  const Case cases[] = {
      {"pull, normal end", feedflags::kPull, true, true, 0},
      {"pull, ended early (refused login)", feedflags::kPull, false, false, 0},
      {"push, normal end", feedflags::kPush, true, true, 0},
      {"push, ended early", feedflags::kPush, false, false, 1},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh stamp.dat holding kBefore with the pending mark set.
    feeds.clear();
    ::unlink(stamps.Path().c_str());
    AddFeed("peer", c.kind);
    ASSERT_TRUE(stamps.SetStamps("peer", c.kind, kBefore, 1));
    Client(c.kind)->result = {c.normalEnd, 0};
    clock.now = kNow;
    // The client's session takes a minute; the stamp is the time of the connection.
    std::static_pointer_cast<TestClient>(clients[c.kind])->during = [&](const FeedRecord&) { clock.now += 60; };
    // A run counts as 1 whether its session ended normally or early; only the stamps tell the two
    // apart.
    EXPECT_EQ(Run("peer", c.kind, c.kind == feedflags::kPull ? 9 : 2), 1) << c.what;
    StampRecord r = Stamp("peer", c.kind);
    const DosDateTime want = c.stampsMove ? At(kNow) : kBefore;
    EXPECT_TRUE(Same(r.stamp[0], want) && Same(r.stamp[1], want)) << c.what;
    // A push feed whose session ended early keeps its mark so it is tried again; a normal end
    // clears it.
    if (c.kind == feedflags::kPush) {
      EXPECT_EQ(r.pending, c.pendingAfter) << c.what;
    }
  }
}

TEST_F(FeedRun, AnArticleStoredDuringAPushRunKeepsTheFeedPending) {
  AddFeed("peer", feedflags::kPush);
  ASSERT_TRUE(stamps.SetStamps("peer", feedflags::kPush, kBefore, 1));
  auto client = Client(feedflags::kPush);
  uint32_t pendingDuringRun = 99;
  client->during = [&](const FeedRecord& f) {
    // The run has already cleared the mark by the time the client runs.
    pendingDuringRun = Stamp(f.name, feedflags::kPush).pending;  // cleared at connect
    stamps.MarkPending(f.name);                                  // the store marks it
  };
  EXPECT_EQ(Run("peer", feedflags::kPush, 2), 1);
  EXPECT_EQ(pendingDuringRun, 0u);
  StampRecord r = Stamp("peer", feedflags::kPush);
  EXPECT_EQ(r.pending, 1u);
  // The mark set during the session survives the normal end, and the stamp still moves to the
  // connection time.
  EXPECT_TRUE(Same(r.stamp[1], At(kNow)));
}

// A mark with nothing to send behind it (the articles came from the peer itself) would start the
// feed at every pending pass for good: the run clears it. What is found keeps the mark until a
// session offers it, and an article stored while the run looks marks the feed again.
TEST_F(FeedRun, APushRunWithNothingNewMakesNoConnectionAndClearsItsMark) {
  AddFeed("peer", feedflags::kPush);
  ASSERT_TRUE(stamps.SetStamps("peer", feedflags::kPush, kBefore, 1));
  auto client = Client(feedflags::kPush);
  hasNew = false;
  EXPECT_EQ(Run("peer", feedflags::kPush, 2), 1);
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(client->runs, 0);
  EXPECT_EQ(Stamp("peer", feedflags::kPush).pending, 0u);

  ASSERT_TRUE(stamps.MarkPending("peer"));
  // The check itself marks the feed, as a store would during the look, and then reports nothing
  // new; the mark set this way must stay.
  env.hasNewArticles = [&](const FeedRecord&, DosDateTime) { return !stamps.MarkPending("peer"); };
  EXPECT_EQ(Run("peer", feedflags::kPush, 2), 1);
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(Stamp("peer", feedflags::kPush).pending, 1u);

  hasNew = true;
  env.hasNewArticles = [&](const FeedRecord&, DosDateTime) { return hasNew; };
  // Something new but no connection: the run returns 0, no client runs, and the mark is kept for a
  // later pass.
  connectTimesOut = true;
  EXPECT_EQ(Run("peer", feedflags::kPush, 2), 0);
  EXPECT_EQ(client->runs, 0);
  EXPECT_EQ(Stamp("peer", feedflags::kPush).pending, 1u);
}

TEST_F(FeedRun, RunsThatCannotStartEndAtOnceWithTheStampsAsTheyWere) {
  // Deleted since the table was built.
  EXPECT_EQ(Run("gone", feedflags::kPull, 9), 0);
  // A kind without a client: logged, no connection.
  AddFeed("peer", feedflags::kPull);
  EXPECT_EQ(Run("peer", feedflags::kPull, 9), 0);
  EXPECT_EQ(connects, 0);
  // A run that never starts never creates stamp.dat.
  EXPECT_FALSE(PathExists(stamps.Path()));
  // The log is flushed before its single file is read back.
  FlushLog();
  auto log = ListDirectory(Settings()->LogPath);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(ReadWholeFile(JoinPath(Settings()->LogPath, log[0].name))->find("No client for the pull feed peer"),
            std::string::npos);
}

TEST_F(FeedRun, ATimedOutConnectionIsLoggedAndMailedOnce) {
  AddFeed("peer", feedflags::kPull);
  auto client = Client(feedflags::kPull);
  connectTimesOut = true;
  EXPECT_EQ(Run("peer", feedflags::kPull, 9), 0);
  EXPECT_EQ(client->runs, 0);
  // The time-out produces one notice, of kind 1, naming the feed with an empty second field.
  EXPECT_EQ(notices, (std::vector<Notice>{{1, "peer", ""}}));
  FlushLog();
  auto log = ListDirectory(Settings()->LogPath);
  ASSERT_EQ(log.size(), 1u);
  const std::string text = *ReadWholeFile(JoinPath(Settings()->LogPath, log[0].name));
  EXPECT_NE(text.find("Connecting to peer"), std::string::npos);
  EXPECT_NE(text.find("192.0.2.7"), std::string::npos);
  EXPECT_NE(text.find("Connection timed out"), std::string::npos);
  EXPECT_FALSE(PathExists(stamps.Path()));
}

TEST_F(FeedRun, DialUpFeedsDialFirstUnderTheirOwnKeyAndHangUpAfter) {
  FeedRecord& f = AddFeed("peer", feedflags::kPush | feedflags::kDialUp);
  f.dialEntry = "isp";
  FeedRecord& g = AddFeed("peer", feedflags::kPull | feedflags::kDialUp);
  g.dialEntry = "isp";
  Client(feedflags::kPush);
  Client(feedflags::kPull);
  EXPECT_EQ(Run("peer", feedflags::kPush, 2), 1);
  EXPECT_EQ(Run("peer", feedflags::kPull, 9), 1);
  // The push feed dials under the key "peer (push)" and the pull feed under "peer"; each hangs up
  // with the same entry and key it dialed with.
  EXPECT_EQ(dialed, (std::vector<std::string>{"isp|peer (push)", "isp|peer"}));
  EXPECT_EQ(closed, dialed);
  // A failing dial: logged, mailed with the entry and the error, no connection.
  dialFails = true;
  connects = 0;
  EXPECT_EQ(Run("peer", feedflags::kPull, 9), 0);
  EXPECT_EQ(connects, 0);
  // A failed dial produces a notice of kind 2 carrying the dial entry and the error, and the count
  // of hang-ups stays at 2.
  EXPECT_EQ(notices, (std::vector<Notice>{{2, "isp", "No answer"}}));
  EXPECT_EQ(closed.size(), 2u);  // nothing to hang up
}

TEST_F(FeedRun, ImportStampsMoveOnlyWhenSomethingWasImported) {
  AddFeed("in", feedflags::kImport);
  auto client = Client(feedflags::kImport);
  client->result = {true, 0};
  EXPECT_EQ(Run("in", feedflags::kImport, 9), 1);
  // Nothing imported leaves stamp.dat uncreated; one article moves stamp 1 to the run's time, and
  // an import never connects.
  EXPECT_FALSE(PathExists(stamps.Path()));
  client->result = {true, 1};
  EXPECT_EQ(Run("in", feedflags::kImport, 9), 1);
  EXPECT_TRUE(Same(Stamp("in", feedflags::kImport).stamp[0], At(kNow)));
  EXPECT_EQ(connects, 0);
}

TEST_F(FeedRun, TheFiredEntrysLimitIsTheRunsMaximumArticleSize) {
  AddFeed("peer", feedflags::kPull);
  auto client = Client(feedflags::kPull);
  // The timer string is passed as the fired entry; the client receives it unchanged, together with
  // the maximum article size the test expects from it.
  EXPECT_EQ(Run("peer", feedflags::kPull, 9, "0000501271"), 1);
  EXPECT_EQ(client->maxBytes, 50 * 1024);
  EXPECT_EQ(client->lastTimer, "0000501271");
}

TEST(FeedStampsFile, AKilledWriterLeavesWholeRecords) {
  testing::TestRoot root;
  const FeedStamps stamps(root.Under("/stamp.dat"));
  ASSERT_TRUE(stamps.SetStamps("seed", feedflags::kPull, kBefore, 0));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // Cycling over 40 names makes the writer rewrite existing records as well as add new ones,
    // both pull stamps and push marks.
    for (int i = 0;; ++i) {
      const std::string name = "feed" + std::to_string(i % 40);
      stamps.SetStamps(name, feedflags::kPull, At(kNow + i), 0);
      stamps.MarkPending(name);
      // Each finished pair of writes is reported through the pipe; a failed report ends the child.
      if (write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
    }
  }
  close(fds[1]);
  // Killed in the middle of its writes once it has made records of many feeds, however slowly.
  int done = 0;
  // Reads progress reports until 60 pairs are done, so the kill lands after records of all 40
  // names exist.
  for (int i; done < 60 && read(fds[0], &i, sizeof i) == sizeof i;) done = i + 1;
  ASSERT_EQ(done, 60) << "the writer ended before it was killed";
  kill(child, SIGKILL);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  auto bytes = ReadWholeFile(stamps.Path());
  ASSERT_TRUE(bytes);
  // A partly written record would leave the size off a multiple of the record size.
  EXPECT_EQ(bytes->size() % kStampRecordSize, 0u);
  std::vector<std::string> raw;
  ASSERT_TRUE(ReadRecords(stamps.Path(), kStampRecordSize, raw));
  ASSERT_GE(raw.size(), 2u);  // the writer got some way
  std::set<std::string> names;
  for (const auto& r : raw) {
    StampRecord s = DecodeStampRecord(r);
    EXPECT_TRUE(s.feedName == "seed" || s.feedName.rfind("feed", 0) == 0) << s.feedName;
    // SetStamps writes pull records and MarkPending writes push records, so no other kind may
    // appear.
    EXPECT_TRUE(s.kind == feedflags::kPull || s.kind == feedflags::kPush) << s.kind;
    EXPECT_TRUE(names.insert(s.feedName + "/" + std::to_string(s.kind)).second) << "one record per feed and kind";
  }
  EXPECT_TRUE(stamps.Read("seed", feedflags::kPull, 0).stamp.date == kBefore.date);
}

TEST(FeedStampsFile, ReadAnswersWhetherAPushFeedIsWanted) {
  testing::TestRoot root;
  const FeedStamps stamps(root.Under("/stamp.dat"));
  // With no file the feed has never run, so it is wanted.
  EXPECT_TRUE(stamps.Read("p", feedflags::kPush, 0).wanted);  // no file: never ran
  ASSERT_TRUE(stamps.MarkPending("p"));
  // The name matches ignoring case, and a feed that has only been marked has a zero stamp.
  StampAnswer a = stamps.Read("P", feedflags::kPush, 0);
  EXPECT_TRUE(a.wanted);
  EXPECT_EQ(a.stamp.date, 0);
  ASSERT_TRUE(stamps.SetStamps("p", feedflags::kPush, kBefore, 0));
  // Stamps written with pending 0 make a push feed unwanted; a pull record is always wanted.
  EXPECT_FALSE(stamps.Read("p", feedflags::kPush, 0).wanted);
  ASSERT_TRUE(stamps.SetStamps("q", feedflags::kPull, kBefore, 0));
  EXPECT_TRUE(stamps.Read("q", feedflags::kPull, 0).wanted);  // only push records say no
}

}  // namespace
}  // namespace bvk
