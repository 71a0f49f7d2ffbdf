// The administration channel's handlers over a private root: the administrator gate, the stores
// and what they leave in the files, the refusals of bad input, the group pages and the confined
// file commands.
#include "service/admin/adminchannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/svcctl.h"
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/adminrecords.h"
#include "common/catalog.h"
#include "common/feedrecord.h"
#include "common/settings.h"
#include "common/smtpsender.h"
#include "common/supportreport.h"
#include "common/tests/smtp_sink_fixture.h"
#include "common/textutil.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "service/engine/readerauth.h"
#include "service/engine/session.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Reads from the descriptor's current offset until read returns zero or fails, so a read error
// simply ends the text early; listing files arrive already rewound by the handler.
std::string FileText(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The fixture builds a private service root: settings stored and read back, one client entry
// "10.*" that admits the session's peer, an administrator "root" and a reader "ann", both with
// password "pw" and access list "comp.*".
class AdminChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.HostName = "news.test";
    s.ConfigPath = root_.Under("/etc/brantovik");
    s.GroupPath = root_.Under("/groups");
    s.NewsPath = root_.Under("/news");
    s.TempPath = root_.Under("/temp");
    s.LogPath = root_.Under("/log");
    s.Port = 119;
    s.LogLevel = 0;
    // The directories must exist before the settings name them, or the handlers that list or
    // confine paths under them would find nothing.
    for (const auto* dir : {&s.ConfigPath, &s.GroupPath, &s.NewsPath, &s.TempPath, &s.LogPath}) MakeDirectories(*dir);
    // Writing first and then reading back makes Settings() return exactly what the stored file
    // holds, which later tests compare against.
    WriteParameters(s);
    ReadParameters();
    FeedRecord client;
    client.name = "10.*";
    client.flags = feedflags::kClient;
    ASSERT_TRUE(StoreFeedRecord("ADD", client));
    for (auto [name, flags] : {std::pair{"root", userflags::kAdministrator}, std::pair{"ann", 0u}}) {
      UserRecord u;
      u.name = name;
      u.password = "pw";
      u.flags = flags;
      u.accessList = "comp.*";
      ASSERT_TRUE(StoreUserRecord("ADD", u));
    }
    // Inside "10.*", so logins from this session pass the client check.
    session_.peerAddress = "10.0.0.1";
  }
  // The settings are process-wide, so they are reset to keep this root's paths out of the next
  // test.
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }

  // A reload reads the settings again, as the shell's control handler does.
  ServiceHooks service_ = [] {
    ServiceHooks hooks;
    hooks.serviceControl = [](uint32_t control) {
      if (control == svcctl::kControlInterrogate) ReadParameters();
    };
    return hooks;
  }();

  // A failed login answers later, after its delay (the engine's timer): the answer it then gives.
  Answer Send(std::string_view line) {
    // The dispatch ignores case, so "putstream" in any case goes to the store handler and anything
    // else to the query handler.
    Answer a = StartsWithNoCase(line, "PUTSTREAM") ? HandlePutStream(service_, session_, line)
                                                   : HandleGetStream(service_, session_, line);
    // Only a failed login answers later; here the delay is checked rather than waited out, and the
    // later answer runs straight against this session.
    if (a.kind() != AnswerKind::kLater) return a;
    LaterWait wait = a.TakeWait();
    EXPECT_GE(wait.delayMs, kFailedLoginDelayMs) << line;
    EXPECT_FALSE(wait.work) << line;  // nothing runs meanwhile
    return a.TakeLaterAnswer()(session_);
  }
  std::string Reply(std::string_view line) { return Send(line).reply(); }
  // The login reply carries its CR LF, unlike the "200 OK" of the stores.
  void Login() { ASSERT_EQ(Reply("PUTSTREAM LOGIN root|pw\r\n"), "200 OK\r\n"); }
  // Dereferences the optional; the fixture's user stores guarantee the file exists.
  std::string Users() { return *ReadWholeFile(UsersFilePath()); }
  // What a FILE or DIREC answer sends after its empty reply.
  std::string Sent(Answer answer) {
    // FILE pieces and refusals come as a plain reply; a DIREC listing comes as reply plus the
    // file's bytes plus the terminator, as the transfer would send them.
    if (!answer.SendsFile()) return answer.reply();
    std::string text = answer.reply() + FileText(answer.file()) + kTerminator;
    // The listing file is removed here as the end of its transfer would remove it, which is why
    // the directory test later finds it gone.
    if (!session_.tempFileName.empty()) {
      ::unlink(session_.tempFileName.c_str());
      session_.tempFileName.clear();
    }
    return text;
  }

  testing::TestRoot root_;
  Session session_;
};

// Before an administrator login every word, even an unknown or lowercase one, gets 480 and nothing
// is written or logged.
TEST_F(AdminChannelTest, NothingButLoginAndQuitBeforeAnAdministratorLogin) {
  const char* refused[] = {"GETSTREAM NNTP",        "GETSTREAM USER #0", "GETSTREAM FILE /etc/passwd",
                           "GETSTREAM NOSUCHWORD",  "PUTSTREAM USER DELETE|root",
                           "PUTSTREAM STOP",        "PUTSTREAM NOSUCHWORD",  "getstream logs"};
  // Taken before the refused lines, so the later comparison shows that "USER DELETE|root" removed
  // nothing.
  const std::string before = Users();
  for (const char* line : refused) {
    Answer a = Send(line);
    EXPECT_EQ(a.reply(), "480 Permission denied; Authentication required\r\n") << line;
    EXPECT_FALSE(a.Logged());
  }
  // A reader, a wrong password and a host outside the client entries reach nothing either.
  EXPECT_EQ(Reply("PUTSTREAM LOGIN ann|pw"), "502 Authentication failed\r\n");
  EXPECT_EQ(Reply("PUTSTREAM LOGIN root|wrong"), "502 Authentication failed\r\n");
  // Two failures do not close the connection yet.
  EXPECT_NE(session_.state, sessionstate::kQuit);
  // Outside "10.*" even the right password fails, and as the third failure it closes the
  // connection.
  session_.peerAddress = "192.168.0.1";
  EXPECT_EQ(Reply("PUTSTREAM LOGIN root|pw"), "502 Authentication failed\r\n");
  // The third failure on one connection closes it after the reply; go on as a new connection.
  EXPECT_EQ(session_.state, sessionstate::kQuit);
  // Resetting the state and the failure count stands in for a fresh connection.
  session_.state = sessionstate::kConnected;
  session_.loginFailures = 0;
  session_.peerAddress = "10.0.0.1";
  EXPECT_EQ(Reply("GETSTREAM NNTP"), "480 Permission denied; Authentication required\r\n");
  EXPECT_EQ(Users(), before);

  // Extra spaces and a lowercase word are accepted, and the line end is optional.
  EXPECT_EQ(Reply("PUTSTREAM   login root|pw\r\n"), "200 OK\r\n");
  EXPECT_TRUE(session_.administrator);
  // Once logged in, unknown words get 500 instead of 480.
  EXPECT_EQ(Reply("GETSTREAM NOSUCHWORD"), "500 Unknown command\r\n");
  EXPECT_EQ(Reply("PUTSTREAM NOSUCHWORD"), "500 Unknown command\r\n");
  // A later failed login keeps the flag.
  EXPECT_EQ(Reply("PUTSTREAM LOGIN root|wrong"), "502 Authentication failed\r\n");
  EXPECT_TRUE(session_.administrator);
  // The QUIT reply names the peer address and marks the session to close.
  EXPECT_EQ(Reply("PUTSTREAM QUIT"), "205 10.0.0.1 closing connection\r\n");
  EXPECT_EQ(session_.state, sessionstate::kQuit);
}

TEST_F(AdminChannelTest, UsersAndFeedsStoredAsSentAndBadRequestsWriteNothing) {
  Login();
  // The fields are name, password, description, account, domain, member-of and flags; the access
  // list is not among them.
  EXPECT_EQ(Reply("PUTSTREAM USER EDIT|ann|new pw|Ann A.|acct|dom|lan|4|"), "200 OK");
  UserRecord ann;
  ASSERT_TRUE(FindUserRecord("ann", ann));
  EXPECT_EQ(ann.password, "new pw");
  EXPECT_EQ(ann.memberOf, "lan");
  EXPECT_EQ(ann.flags, 4u);
  EXPECT_EQ(ann.accessList, "comp.*");  // the line carries none: the stored one stays
  EXPECT_EQ(Reply("GETSTREAM USER ann"), "ann|new pw|Ann A.|acct|dom|lan|4|\r\n");
  // "#1" counts records from zero: root is #0, ann #1.
  EXPECT_EQ(Reply("GETSTREAM USER #1"), "ann|new pw|Ann A.|acct|dom|lan|4|\r\n");
  // A missing index or name, a negative index or one too large to parse all answer an empty record
  // with flags 0, not an error.
  for (const char* missing : {"GETSTREAM USER #2", "GETSTREAM USER #-1", "GETSTREAM USER nobody",
                              "GETSTREAM USER #99999999999999999999"}) {
    EXPECT_EQ(Reply(missing), "||||||0|\r\n") << missing;
  }

  // Every refused line below must leave the users file byte for byte as it was.
  const std::string before = Users();
  const char* refused[] = {
      "PUTSTREAM USER EDIT|ann|pw|desc",                      // truncated
      "PUTSTREAM USER EDIT|ann|pw|de|sc|acct|dom|lan|4|",     // a "|" inside a field
      "PUTSTREAM USER EDIT|ann|pw|desc|a|d|m|99999999999|",  // flags out of range
      "PUTSTREAM USER EDIT||pw|desc|a|d|m|0|",                // no name
      "PUTSTREAM USER RENAME|ann|pw|desc|a|d|m|0|",           // no such action
      "PUTSTREAM USER DELETE|ann|extra",
      "PUTSTREAM USER",
  };
  for (const char* line : refused) EXPECT_EQ(Reply(line), "500 Store failed\r\n") << line;
  // A 200-character name is refused even with otherwise sound fields.
  const std::string longName = "PUTSTREAM USER ADD|" + std::string(200, 'x') + "|pw|||||0|";
  EXPECT_EQ(Reply(longName), "500 Store failed\r\n");
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(Reply("PUTSTREAM USER DELETE|ann"), "200 OK");
  EXPECT_FALSE(FindUserRecord("ann", ann));

  // A feed line carries an 8000-character list whole, both ways.
  FeedRecord feed;
  feed.name = "peer.example.com";
  feed.port = 119;
  // With 7999 characters the line carries 8000, counting the terminating "|".
  feed.list = std::string(7999, 'c');
  feed.flags = feedflags::kPull;
  ASSERT_EQ(Reply("PUTSTREAM FEED " + *FeedRequestFields("ADD", feed)), "200 OK");
  EXPECT_EQ(Reply("GETSTREAM FEED peer.example.com"), FormatFeedLine(feed));
  EXPECT_EQ(Reply("GETSTREAM FEED #1"), FormatFeedLine(feed));
  EXPECT_EQ(Reply("PUTSTREAM FEED ADD|peer|99999|"), "500 Store failed\r\n");
  EXPECT_EQ(Reply("PUTSTREAM FEED DELETE|peer.example.com"), "200 OK");
  // After the delete only the fixture's client entry remains, at #0, so #1 answers an empty feed
  // record.
  EXPECT_EQ(Reply("GETSTREAM FEED #1"), FormatFeedLine(FeedRecord{}));
}

// One peer, a pull and a push feed: EDIT and DELETE reach the feed of the record's kind only.
TEST_F(AdminChannelTest, OnePeerHasAFeedOfEachKind) {
  Login();
  FeedRecord pull, push;
  pull.name = push.name = "peer.example.com";
  pull.flags = feedflags::kPull;
  pull.list = "comp.*";
  push.flags = feedflags::kPush;
  push.list = "alt.*";
  ASSERT_EQ(Reply("PUTSTREAM FEED " + *FeedRequestFields("ADD", pull)), "200 OK");
  ASSERT_EQ(Reply("PUTSTREAM FEED " + *FeedRequestFields("ADD", push)), "200 OK");
  push.list = "alt.*;misc.*";
  ASSERT_EQ(Reply("PUTSTREAM FEED " + *FeedRequestFields("EDIT", push)), "200 OK");
  std::vector<FeedRecord> feeds;
  ASSERT_TRUE(LoadFeedRecords(feeds));
  // The order is the order of storing: the client entry first.
  ASSERT_EQ(feeds.size(), 3u);  // the fixture's client entry, then both feeds
  EXPECT_EQ(feeds[1].list, "comp.*");
  EXPECT_EQ(feeds[2].list, "alt.*;misc.*");
  // A kind field of 0, a non-number or an extra field is refused; "2" deletes the push feed and
  // keeps the pull one, as the check after it shows.
  for (const char* bad : {"PUTSTREAM FEED DELETE|peer.example.com|0", "PUTSTREAM FEED DELETE|peer.example.com|x",
                          "PUTSTREAM FEED DELETE|peer.example.com|2|1"}) {
    EXPECT_EQ(Reply(bad), "500 Store failed\r\n") << bad;
  }
  EXPECT_EQ(Reply("PUTSTREAM FEED DELETE|peer.example.com|2"), "200 OK");
  ASSERT_TRUE(LoadFeedRecords(feeds));
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[1].flags, feedflags::kPull);
  ASSERT_EQ(Reply("PUTSTREAM FEED " + *FeedRequestFields("ADD", push)), "200 OK");
  // Without a kind the name alone, matched regardless of case, deletes every feed of that peer.
  EXPECT_EQ(Reply("PUTSTREAM FEED DELETE|PEER.example.com"), "200 OK");  // every kind
  ASSERT_TRUE(LoadFeedRecords(feeds));
  EXPECT_EQ(feeds.size(), 1u);
}

// A feed is deleted by its name alone, its name and kind, or its whole record as the tools hold
// it. Empty fields past a record's last are dropped; text there is what a "|" inside a field
// leaves, and is refused.
TEST_F(AdminChannelTest, DeleteFormsAndFieldsPastTheLast) {
  Login();
  FeedRecord pull, push;
  pull.name = push.name = "peer.example.com";
  pull.flags = feedflags::kPull;
  push.flags = feedflags::kPush | feedflags::kIhave;
  push.list = "alt.*";
  auto feedLine = [](std::string_view action, const FeedRecord& f) {
    return "PUTSTREAM FEED " + *FeedRequestFields(action, f);
  };
  auto kinds = [] {
    std::vector<FeedRecord> feeds;
    EXPECT_TRUE(LoadFeedRecords(feeds));
    std::vector<uint32_t> out;
    for (const auto& f : feeds) out.push_back(f.flags & feedflags::kKinds);
    return out;
  };
  // Without a kind flag the record matches no feed and its delete is refused.
  FeedRecord kindless = push;
  kindless.flags = feedflags::kIhave;
  const std::vector<uint32_t> both = {feedflags::kClient, feedflags::kPull, feedflags::kPush};
  const std::vector<uint32_t> pullOnly = {feedflags::kClient, feedflags::kPull};
  const std::string failed = "500 Store failed\r\n";
  // Each case starts from both feeds stored again and ends with a delete of every kind, so no case
  // sees another's leftovers.
  struct Case {
    std::string line;
    std::string reply;
    std::vector<uint32_t> after;  // the kinds left in feeds.dat, starting from both feeds
  } cases[] = {
      {feedLine("DELETE", push), "200 OK", pullOnly},
      {feedLine("DELETE", push) + "||", "200 OK", pullOnly},
      {"PUTSTREAM FEED DELETE|peer.example.com|2", "200 OK", pullOnly},
      {"PUTSTREAM FEED DELETE|peer.example.com|", "200 OK", {feedflags::kClient}},
      {feedLine("DELETE", push) + "extra|", failed, both},
      {feedLine("DELETE", kindless), failed, both},
      {"PUTSTREAM FEED DELETE|peer.example.com|119|desc|", failed, both},  // a cut record
      {feedLine("ADD", push) + "|", "200 OK", both},
      {feedLine("ADD", push) + "1|", failed, both},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Reply(feedLine("ADD", pull)), "200 OK");
    ASSERT_EQ(Reply(feedLine("ADD", push)), "200 OK");
    EXPECT_EQ(Reply(c.line), c.reply) << c.line;
    EXPECT_EQ(kinds(), c.after) << c.line;
    ASSERT_EQ(Reply("PUTSTREAM FEED DELETE|peer.example.com"), "200 OK");
  }

  UserRecord ann;
  // The user store drops empty fields past the last one, just as the feed store does.
  EXPECT_EQ(Reply("PUTSTREAM USER EDIT|ann|pw2|Ann|acct|dom|lan|4|||"), "200 OK");
  ASSERT_TRUE(FindUserRecord("ann", ann));
  EXPECT_EQ(ann.password, "pw2");
  EXPECT_EQ(ann.flags, 4u);
  EXPECT_EQ(Reply("PUTSTREAM USER DELETE|ann||"), "200 OK");
  EXPECT_FALSE(FindUserRecord("ann", ann));
}

// A stamp is keyed by the peer and the two trailing numbers; a lookup with other numbers answers
// "OK 0 0", as does one before any stamp exists.
TEST_F(AdminChannelTest, Stamps) {
  Login();
  EXPECT_EQ(Reply("GETSTREAM STAMP peer|2|0"), "OK 0 0\r\n");  // no stamp.dat
  EXPECT_EQ(Reply("PUTSTREAM STAMP peer|9522|12345|2|1"), "200 OK");
  EXPECT_EQ(Reply("GETSTREAM STAMP peer|2|1"), "OK 9522 12345\r\n");
  EXPECT_EQ(Reply("GETSTREAM STAMP peer|2|0"), "OK 0 0\r\n");
  EXPECT_EQ(Reply("GETSTREAM STAMP peer|1|1"), "OK 0 0\r\n");
  // A first number of 70000, one field too few or too many, or an empty name is refused and keeps
  // the stored stamp.
  for (const char* bad : {"PUTSTREAM STAMP peer|70000|0|2|1", "PUTSTREAM STAMP peer|1|1|2",
                          "PUTSTREAM STAMP peer|1|1|2|1|9", "PUTSTREAM STAMP |1|1|2|1"}) {
    EXPECT_EQ(Reply(bad), "500 Store failed\r\n") << bad;
  }
  EXPECT_EQ(Reply("GETSTREAM STAMP peer|2|1"), "OK 9522 12345\r\n");
}

// The default flags make a postable newsgroup, and the description is derived from the name so
// entries can be told apart.
GroupRecord Group(const std::string& name, uint32_t flags = groupflags::kNewsgroup | groupflags::kPosting) {
  GroupRecord g;
  g.name = name;
  g.description = "about " + name;
  g.flags = flags;
  return g;
}

// Parses a page and checks its shape: it ends in "|||", holds one line per entry, and ends either
// with "|||" or with a "~index|" continuation before the "|||".
std::vector<GroupListingEntry> Page(const std::string& reply, int64_t& next) {
  std::vector<GroupListingEntry> entries;
  EXPECT_TRUE(ParseGroupPage(reply, entries, next)) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 3), "|||");
  // Every entry is a line: as many CR LF as entries, the last one right before the end.
  const size_t tail = reply.rfind("\r\n");
  EXPECT_EQ(static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n')), entries.size()) << reply;
  if (!entries.empty()) {
    const std::string rest = reply.substr(tail + 2);
    EXPECT_TRUE(rest == "|||" || (rest.front() == '~' && rest.ends_with("||||"))) << reply;
  }
  return entries;
}

TEST_F(AdminChannelTest, GroupPagesBelowAPrefix) {
  Login();
  for (const char* name : {"comp.lang.c", "comp.lang.misc", "comp.language.x", "comp.os", "alt.test"}) {
    CatalogStoreGroup(Group(name), false);
  }
  int64_t next = 0;
  // The top level has one entry per catalog file, here alt and comp.
  auto top = Page(Reply("GETSTREAM GROUP *"), next);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].levelName, "alt");
  EXPECT_EQ(top[1].record.name, "comp");
  EXPECT_EQ(top[1].record.description, "");  // comp.cat does not begin with a comp record

  // comp.lang.c and comp.lang.misc share the level "lang", which appears once, and comp.language.x
  // forms its own level.
  auto comp = Page(Reply("GETSTREAM GROUP comp"), next);
  ASSERT_EQ(comp.size(), 3u);
  EXPECT_EQ(comp[0].levelName, "lang");
  EXPECT_EQ(comp[0].record.flags & groupflags::kNewsgroup, 0u);  // a node: comp.lang.c lies deeper
  EXPECT_EQ(comp[1].levelName, "language");
  EXPECT_EQ(comp[2].levelName, "os");
  EXPECT_EQ(comp[2].record.flags, groupflags::kNewsgroup | groupflags::kPosting);
  // The prefix gains a dot, so "comp.lang." does not match comp.language.x; a page with no
  // continuation gives next as -1.
  auto lang = Page(Reply("GETSTREAM GROUP comp.lang|0"), next);
  ASSERT_EQ(lang.size(), 2u);  // not comp.language.x
  EXPECT_EQ(lang[0].levelName, "c");
  EXPECT_EQ(lang[1].levelName, "misc");
  EXPECT_EQ(next, -1);
  // A start past the end, a prefix without a catalog, an invalid name and an unparsable index all
  // answer the bare end "|||".
  for (const char* empty : {"GETSTREAM GROUP comp|99", "GETSTREAM GROUP nosuch", "GETSTREAM GROUP ../etc",
                            "GETSTREAM GROUP comp|99999999999999999999"}) {
    EXPECT_EQ(Reply(empty), "|||") << empty;
  }
  // A negative start is taken as zero.
  EXPECT_EQ(Reply("GETSTREAM GROUP comp|-5"), Reply("GETSTREAM GROUP comp"));

  // Pages of 255 characters: every entry once, none lost; a long entry alone on its page.
  for (int i = 0; i < 30; ++i) CatalogStoreGroup(Group("many.g" + std::to_string(100 + i)), false);
  GroupRecord wide = Group("many.g099");
  wide.description = std::string(127, 'd');
  wide.filterRules = std::string(200, 'r');
  CatalogStoreGroup(wide, false);
  std::vector<std::string> seen;
  int64_t start = 0;
  // Follows the continuations until next is -1; the cap of 40 pages stops a loop that never ends.
  for (int pages = 0; start >= 0 && pages < 40; ++pages) {
    std::string reply = Reply("GETSTREAM GROUP many|" + std::to_string(start));
    auto entries = Page(reply, next);
    ASSERT_FALSE(entries.empty());
    // Only the entries count toward the limit, not the continuation or the final "|||".
    const size_t entriesLength = next >= 0 ? reply.find('~') : reply.size() - 3;
    if (entries.size() > 1) {
      EXPECT_LT(entriesLength, 255u);
    }
    if (pages == 0) {
      // The first entry always goes in, so the oversized g099 takes page 0 alone.
      EXPECT_EQ(entries.size(), 1u);  // g099 fills its page alone
    }
    for (const auto& e : entries) seen.push_back(e.levelName);
    start = next;
  }
  // Every group appears exactly once and in catalog order: g099 first, then g100 to g129.
  ASSERT_EQ(seen.size(), 31u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i == 0 ? "g099" : "g" + std::to_string(99 + i));
}

// An edit from a tool carries a stale article number, yet the counters the service keeps stay as
// stored.
TEST_F(AdminChannelTest, GroupStoresKeepTheServiceCounters) {
  Login();
  GroupRecord stored = Group("comp.lang.c");
  stored.lastNumber = 40;
  stored.high = 40;
  stored.count = 12;
  CatalogStoreGroup(stored, false);
  CatalogStoreGroup(Group("comp.lang.c.x"), false);
  const std::string catalog = CatalogPath("comp");

  GroupRecord edit = Group("comp.lang.c", groupflags::kNewsgroup | groupflags::kSizeLimit);
  edit.lastNumber = 3;  // a tool's stale copy
  edit.sizeLimitKb = 500;
  edit.filterRules = "";
  std::string line = *GroupRequestFields("EDITSUB", edit);
  // PutGroup accepts one field fewer than usual, so the line with its final "|" dropped is still
  // taken.
  line.pop_back();  // the manager's form: empty filter rules without their final "|"
  EXPECT_EQ(Reply("PUTSTREAM GROUP " + line), "200 OK");
  int64_t next = 0;
  // The level "c" under comp.lang is shown with the record of comp.lang.c itself, whose counters
  // are 40 and 12 despite the edit's 3.
  auto entries = Page(Reply("GETSTREAM GROUP comp.lang"), next);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.lastNumber, 40);
  EXPECT_EQ(entries[0].record.count, 12);
  EXPECT_EQ(entries[0].record.sizeLimitKb, 500);
  // The page below comp.lang.c shows comp.lang.c.x, which took the new size limit through EDITSUB.
  auto sub = Page(Reply("GETSTREAM GROUP comp.lang.c"), next);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].record.sizeLimitKb, 500);  // EDITSUB reached the subgroup
  EXPECT_TRUE(sub[0].record.flags & groupflags::kSizeLimit);

  // Each refusal below must leave the catalog file byte for byte unchanged: invalid names, an
  // unknown action, an extra or missing field, and a number out of range.
  const std::string before = *ReadWholeFile(catalog);
  const std::vector<std::string> refused = {
      "PUTSTREAM GROUP " + *GroupRequestFields("EDIT", Group("comp..bad")),
      "PUTSTREAM GROUP " + *GroupRequestFields("EDIT", Group("comp/../x")),
      "PUTSTREAM GROUP " + *GroupRequestFields("RENAME", Group("comp.lang.c")),
      "PUTSTREAM GROUP " + *GroupRequestFields("EDIT", Group("comp.lang.c")) + "extra|",
      "PUTSTREAM GROUP EDIT|comp.lang.c|desc|1|1|1",
      "PUTSTREAM GROUP EDIT|comp.lang.c|d|0|0|0|0|0|70000|0|0|0|0|0|0|0||1||",
      "PUTSTREAM GROUP DELETE|comp..x",
  };
  for (const auto& bad : refused) EXPECT_EQ(Reply(bad), "500 Store failed\r\n") << bad;
  EXPECT_EQ(*ReadWholeFile(catalog), before);

  EXPECT_EQ(Reply("PUTSTREAM GROUP " + *GroupRequestFields("ADD", Group("comp.new"))), "200 OK");
  // DELETESUB removes comp.lang.c and comp.lang.c.x together, so only "new" remains below comp.
  EXPECT_EQ(Reply("PUTSTREAM GROUP DELETESUB|comp.lang"), "200 OK");
  entries = Page(Reply("GETSTREAM GROUP comp"), next);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].levelName, "new");
}

// A log larger than one piece comes in pieces from growing offsets, each within the tools' reply
// limit, and the pieces put together are the file.
TEST_F(AdminChannelTest, ALargeLogComesInPiecesThatFitTheReplyLimit) {
  Login();
  const std::string path = Settings()->LogPath + "/n240105.txt";
  std::string text;
  // Just over three pieces of text, so four pieces are expected: three full and one of about 100
  // bytes.
  for (int i = 0; text.size() < 3 * kLogPieceBytes + 100; ++i) text += "line " + std::to_string(i) + " of the log\r\n";
  ASSERT_TRUE(WriteFileAtomic(path, text));
  std::string joined;
  int pieces = 0;
  for (int round = 0; round < 6; ++round) {
    // With no dot lines the sent piece's length equals its file bytes, so the joined length is the
    // next offset; at the end of the file the answer is only the terminator and the loop stops.
    const std::string sent = Sent(Send("GETSTREAM FILE " + path + "|" + std::to_string(joined.size())));
    ASSERT_TRUE(sent.ends_with("\r\n.\r\n"));
    ASSERT_LE(sent.size(), 64u * 1024);
    const std::string piece = sent.substr(0, sent.size() - 5);
    if (piece.empty()) break;
    ++pieces;
    joined += piece;
  }
  EXPECT_EQ(pieces, 4);
  EXPECT_EQ(joined, text);
}

// Lines of a log that begin with "." come stuffed, so none ends a reply early, wherever a piece
// begins; the offsets count bytes of the file, so the pieces unstuffed and joined are the file.
TEST_F(AdminChannelTest, LogLinesThatBeginWithADotComeWholeInEveryPiece) {
  Login();
  const std::string path = Settings()->LogPath + "/n240106.txt";
  // The text opens with a lone "." line and a "..x" line, both of which must be stuffed.
  std::string text = ".\r\n..x\r\n";
  while (text.size() < kLogPieceBytes - 1) text += "a line\r\n";
  // Cut to one byte short of a piece so that the "\n" added next ends a line and the second piece
  // begins with a lone "." line.
  text.resize(kLogPieceBytes - 1);
  text += "\n.\r\n";  // the second piece begins with a lone "." line
  // Lone-dot and dot-led lines alternate past two pieces, so the third piece starts among them
  // too.
  for (int i = 0; text.size() < 2 * kLogPieceBytes + 100; ++i) text += i % 2 ? ".\r\n" : "..x\r\n";
  text += "last";
  ASSERT_TRUE(WriteFileAtomic(path, text));
  std::string joined;
  int pieces = 0;
  for (int round = 0; round < 5; ++round) {
    // The joined text is unstuffed, so its length counts file bytes, which is what the offset
    // counts.
    const std::string sent = Sent(Send("GETSTREAM FILE " + path + "|" + std::to_string(joined.size())));
    ASSERT_LE(sent.size(), 64u * 1024);
    // The terminator appears only at the end: no stuffed line can end the reply early.
    ASSERT_EQ(sent.find("\r\n.\r\n"), sent.size() - 5) << "piece " << pieces;
    const std::string piece = UnstuffLogPiece(sent.substr(0, sent.size() - 5));
    if (piece.empty()) break;
    ++pieces;
    joined += piece;
  }
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(joined, text);
  // The piece at the second offset begins with the lone dot doubled.
  EXPECT_EQ(Sent(Send("GETSTREAM FILE " + path + "|" + std::to_string(kLogPieceBytes))).substr(0, 5), "..\r\n.");
  // Without an offset the piece starts at byte zero, with both leading lines stuffed.
  EXPECT_EQ(Sent(Send("GETSTREAM FILE " + path)).substr(0, 8), "..\r\n...x");
}

TEST_F(AdminChannelTest, FileCommandsReachOnlyTheLogFiles) {
  Login();
  const std::string log = Settings()->LogPath;
  // A true log plus four near misses: a wrong name, a file outside LogPath, a link named like a
  // log and a directory named like a log.
  ASSERT_TRUE(WriteFileAtomic(log + "/n240101.txt", "line one\r\nline two\r\n"));
  ASSERT_TRUE(WriteFileAtomic(log + "/notes.txt", "not a log"));
  MakeDirectories(root_.Under("/secret"));
  ASSERT_TRUE(WriteFileAtomic(root_.Under("/secret/n240102.txt"), "secret"));
  ASSERT_EQ(::symlink(root_.Under("/secret/n240102.txt").c_str(), (log + "/n240103.txt").c_str()), 0);
  MakeDirectories(log + "/n240104.txt");
  // LOGS lists only the regular file with a log name, without the link or the directory.
  EXPECT_EQ(Reply("GETSTREAM LOGS"), "n240101.txt|\r\n");

  EXPECT_EQ(Sent(Send("GETSTREAM FILE " + log + "/n240101.txt")), "line one\r\nline two\r\n\r\n.\r\n");
  // Offset 10 is the length of "line one\r\n", so the piece starts at the second line.
  EXPECT_EQ(Sent(Send("GETSTREAM FILE " + log + "/n240101.txt|10")), "line two\r\n\r\n.\r\n");
  // A negative offset is taken as zero.
  EXPECT_EQ(Sent(Send("GETSTREAM FILE " + log + "/n240101.txt|-4")), "line one\r\nline two\r\n\r\n.\r\n");
  // An offset past the end answers only the terminator.
  EXPECT_EQ(Sent(Send("GETSTREAM FILE " + log + "/n240101.txt|999")), "\r\n.\r\n");
  // Each path here must fail both FILE and DELFILE: a wrong name, a link, a directory, a path
  // leading out of LogPath, a path elsewhere, a bare name, or three fields.
  const std::vector<std::string> outside = {
      log + "/notes.txt",
      log + "/n240103.txt",                       // a link out of the log directory
      log + "/n240104.txt",                       // a directory
      log + "/../secret/n240102.txt",
      root_.Under("/secret/n240102.txt"),
      "/etc/passwd",
      "n240101.txt",
      log + "/n240101.txt|1|2",
  };
  for (const auto& path : outside) {
    EXPECT_EQ(Sent(Send("GETSTREAM FILE " + path)), "\r\n.\r\n") << path;
    EXPECT_EQ(Reply("GETSTREAM DELFILE " + path), "ERR\r\n>") << path;
  }
  // None of the refused deletes removed a file.
  EXPECT_TRUE(PathExists(root_.Under("/secret/n240102.txt")));
  EXPECT_TRUE(PathExists(log + "/notes.txt"));
  EXPECT_EQ(Reply("GETSTREAM DELFILE " + log + "/n240101.txt"), "OK\r\n>");
  EXPECT_FALSE(PathExists(log + "/n240101.txt"));
  // Once the log is gone its name no longer resolves, so a second delete fails.
  EXPECT_EQ(Reply("GETSTREAM DELFILE " + log + "/n240101.txt"), "ERR\r\n>");
}

TEST_F(AdminChannelTest, DirectoryListingsHoldDirectoriesOnly) {
  Login();
  // Two directories, a hidden one, a plain file and a link to news, to show what the listing
  // keeps.
  const std::string base = root_.Under("/browse");
  MakeDirectories(base + "/news/comp");
  MakeDirectories(base + "/empty");
  MakeDirectories(base + "/.cache");
  ASSERT_TRUE(WriteFileAtomic(base + "/file.txt", "x"));
  ASSERT_EQ(::symlink((base + "/news").c_str(), (base + "/link").c_str()), 0);
  // A mask that, like mask zero, lets directories through.
  Answer a = Send("GETSTREAM DIREC " + base + "/*.*|16");
  ASSERT_TRUE(a.SendsFile());
  // The name is taken before Sent clears it, so its removal can be checked after the transfer.
  const std::string listing = session_.tempFileName;
  EXPECT_TRUE(PathExists(listing));
  std::string text = Sent(std::move(a));
  std::vector<DirEntryRecord> entries;
  size_t at = 0;
  // Stops at the empty line the terminator's leading CR LF leaves.
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
    DirEntryRecord e;
    ASSERT_TRUE(ParseDirEntry(text.substr(at, end - at), e));
    entries.push_back(e);
  }
  // Only "empty" and "news" are listed: the file, the hidden directory and the link stay out.
  ASSERT_EQ(entries.size(), 2u) << text;
  EXPECT_EQ(entries[0].name, "empty");
  EXPECT_EQ(entries[0].attributes, dirattr::kDirectory);
  EXPECT_EQ(entries[1].name, "news");
  // "news" holds comp, so it carries the subdirectories flag; "empty" does not.
  EXPECT_EQ(entries[1].attributes, dirattr::kDirectory | dirattr::kHasSubdirectories);
  EXPECT_FALSE(PathExists(listing));
  // A mask without the directory bit, a relative path and a missing directory each answer only the
  // terminator, leaving no listing file.
  EXPECT_EQ(Sent(Send("GETSTREAM DIREC " + base + "/*.*|1")), "\r\n.\r\n");  // no directory has 0x1
  EXPECT_EQ(Sent(Send("GETSTREAM DIREC relative/*.*")), "\r\n.\r\n");
  EXPECT_EQ(Sent(Send("GETSTREAM DIREC /no/such/dir/*.*")), "\r\n.\r\n");
  EXPECT_EQ(Reply("GETSTREAM DRIVES"), "/3|\r\n");
}

TEST_F(AdminChannelTest, SettingsWrittenAndTakenAtOnce) {
  Login();
  const std::string line = Reply("GETSTREAM NNTP");
  ServiceSettings changed = *Settings();
  ASSERT_TRUE(ParseSettingsLine(line, changed));
  EXPECT_EQ(changed.LogPath, Settings()->LogPath);
  changed.HostName = "news.changed.example";
  changed.ExpirationTime = 9;
  // ">" means stored and reloaded: the hook rereads the settings, so Settings() already holds the
  // new values.
  EXPECT_EQ(Reply("PUTSTREAM NNTP " + *SettingsRequestFields(changed)), ">");
  EXPECT_EQ(Settings()->HostName, "news.changed.example");  // reloaded
  EXPECT_EQ(Settings()->ExpirationTime, 9u);
  EXPECT_EQ(ReadStoredParameters().HostName, "news.changed.example");

  const std::string hive = *ReadWholeFile(root_.Under("/etc/brantovik/registry.reg"));
  changed.HostName = "never.example";
  std::string full = *SettingsRequestFields(changed);
  // Builds a full-width line: "x" in the first field, the port in field 15, the rest empty.
  auto withPort = [](const char* port) {
    std::string line;
    for (size_t i = 0; i < kSettingsLineFields; ++i) line += std::string(i == 0 ? "x" : i == 15 ? port : "") + "|";
    return line;
  };
  // A single field, an extra field, an unparsable port, one above 65535, and port zero.
  const std::vector<std::string> refused = {
      full.substr(0, full.find('|') + 1),  // one field only
      full + "extra|",
      withPort("99999999999"),
      withPort("70000"),
      withPort("0"),
  };
  for (const auto& bad : refused) EXPECT_EQ(Reply("PUTSTREAM NNTP " + bad), "500 Store failed\r\n") << bad;
  // The refusals wrote nothing to the settings file, and the running settings stay as reloaded.
  EXPECT_EQ(*ReadWholeFile(root_.Under("/etc/brantovik/registry.reg")), hive);
  EXPECT_EQ(Settings()->HostName, "news.changed.example");

  SystemRecord sys;
  ASSERT_TRUE(ParseSystemLine(Reply("GETSTREAM SYSTEM"), sys));
  EXPECT_FALSE(sys.version.empty());
  EXPECT_EQ(Reply("GETSTREAM STATE"), "  BrantovikNntp:  Running\r\n");
  // NTUSERS lists the host's account groups as "|"-ended items with no line end, so even an empty
  // list ends in "|".
  const std::string groups = Reply("GETSTREAM NTUSERS");
  EXPECT_EQ(groups.back(), '|');
  EXPECT_EQ(groups.find("\r\n"), std::string::npos);
}

TEST_F(AdminChannelTest, SupportMessageIsComposedAndMailedByTheService) {
  Login();
  testing::SmtpSink sink(root_.Under("/sink"));
  // Mail goes to the local sink for this test only; the port is reset to zero right after the
  // request.
  SetSmtpPortForTesting(sink.Port());
  SupportRequest request;
  request.sender = "admin@example.com";
  request.recipient = "support@example.com";
  request.mailServer = "127.0.0.1";
  // The message holds both a CR LF and a "|", yet it arrives whole in the raw mail.
  request.message = "It broke.\r\nTwice | thrice.";
  request.sections = reportsections::kConfiguration;
  EXPECT_EQ(Reply("PUTSTREAM SUPPORT " + FormatSupportRequest(request) + "\r\n"), ">");
  SetSmtpPortForTesting(0);
  EXPECT_EQ(sink.Read(0, "envelope"), "MAIL admin@example.com\nRCPT support@example.com\n");
  EXPECT_NE(sink.Read(0, "raw").find("Twice | thrice."), std::string::npos);
}

}  // namespace
}  // namespace bvk
