/*
 * Tests for StoreReceivedArticle and StoreReceivedText, run against a news root built fresh for
 * each test. The StoreTest fixture points the settings at that root with "h" as the name seen in
 * Path, Xref and made ids. Its helpers add catalog groups, wrap article text in a memfd, store it
 * and read back the stored file and its headers. The tests cover header checks, header completion,
 * Newsgroups parsing, duplicates, filter rules, group creation, numbering, push marks, mail
 * copies, concurrency and rollback after a failed write. FailedStoreTest compares database
 * snapshots taken before and after a store that fails under a file size limit.
 */
#include "service/store/storepipeline.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <atomic>
#include <set>
#include <thread>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "common/smtpsender.h"
#include "common/tests/smtp_sink_fixture.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articlecompletion.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/groupstore.h"
#include "service/store/headercheck.h"
#include "service/store/pushmark.h"
#include "service/store/runindexes.h"
#include "service/store/storeintent.h"
#include "service/store/tests/database_snapshot.h"
#include "service/store/tests/news_root.h"
#include "testing/file_size_limit.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

using Stored = std::vector<std::pair<std::string, int32_t>>;

// Each test gets its own TestRoot, so catalogs, index files and article files never carry over
// between tests.
class StoreTest : public ::testing::Test {
 protected:
  // Settings are replaced before any group is added, because every catalog and article path used
  // later comes from them.
  void SetUp() override {
    ServiceSettings s = NewsRootSettings(root_, "h");
    ReplaceSettings(s);
  }
  // Clears the callback set by SetPushMarker so a lambda that captures a test's locals cannot
  // outlive that test.
  void TearDown() override { SetPushMarker(nullptr); }

  // By default the group is a newsgroup that accepts posting. lastNumber sets where numbering
  // resumes: with 4, the next article gets number 5.
  static void AddGroup(const std::string& name, uint32_t flags = groupflags::kNewsgroup | groupflags::kPosting,
                       int32_t lastNumber = 0) {
    GroupRecord g;
    g.name = name;
    g.flags = flags;
    g.lastNumber = lastNumber;
    CatalogStoreGroup(g, false);
  }
  // The result of FindGroup is ignored, so a group that does not exist comes back as a record with
  // default fields.
  static GroupRecord Group(const std::string& name) {
    GroupRecord g;
    FindGroup(name, g, false);
    return g;
  }
  // The descriptor is returned with its offset after the text, and the caller must close it. A
  // short write is reported as a test failure, not as an error.
  static int File(std::string_view text) {
    int fd = memfd_create("upload", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return fd;
  }
  // The body follows a blank line. Anything in `extra` must end in CRLF so it forms its own header
  // lines.
  static std::string Article(const std::string& newsgroups, const std::string& extra = "",
                             const std::string& body = "body") {
    return "From: ann@example.com\r\nNewsgroups: " + newsgroups + "\r\nSubject: test\r\n" + extra +
           "\r\n" + body;
  }
  // Stores and returns where the article went; `ok` and `error` tell the result.
  Stored Store(const std::string& text, StoreOptions options = {}, bool* ok = nullptr,
               std::string* error = nullptr) {
    // The upload is a memfd, so no file in the news root is touched before the store.
    int fd = File(text);
    StoreOutcome outcome;
    std::string err;
    bool result = StoreReceivedArticle(fd, err, options, &outcome);
    close(fd);
    if (ok) *ok = result;
    if (error) *error = err;
    // lastId_ is set on every call, including failed ones, so it always holds the id of the most
    // recent attempt.
    lastId_ = outcome.messageId;
    return outcome.stored;
  }
  static std::string StoredText(const std::string& group, int32_t number) {
    return ReadWholeFile(JoinPath(GroupDirectoryPath(group), ArticleFileName(number))).value_or("<none>");
  }
  // The search needs the CRLF in front of the name, so the first header line is never found. The
  // match is case-sensitive.
  static std::string HeaderLine(const std::string& text, const std::string& name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    // Skips the CRLF, the name and ": ". For "Path" that is 2 + 4 + 2 = 8 characters, which leaves
    // `at` on the value.
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
  }

  testing::TestRoot root_;
  std::string lastId_;
};

// Each row gives the article text, whether header checks are off, and the expected result and
// error. Only the two rows with ok true store anything, which is why x.a ends with count 2.
TEST_F(StoreTest, HeaderChecks) {
  AddGroup("x.a");
  const struct {
    std::string text;
    bool noHeaderCheck;
    bool ok;
    std::string error;
  } kCases[] = {
      {"", false, false, kNoHeaderError},
      {"Subject: s\r\n\r\nbody", false, false, kMissingFromError},  // From first, whatever else lacks
      {"From: a\r\nSubject: s\r\n\r\nb", false, false, kMissingNewsgroupsError},
      {"From: a\r\nNewsgroups: x.a\r\n\r\nb", false, false, kMissingSubjectError},
      {"Newsgroups: x.a\r\n\r\nb", true, true, ""},
      {"From: a\r\nSubject: s\r\n\r\nb", true, false, kCannotSaveNoNewsgroupsError},
      {"From: a\r\nNewsgroups: x.a\r\nSubject: s\r\nX: " + std::string(70000, 'x') + "\r\n\r\nb", false,
       false, kNoHeaderError},  // a header past 64 KiB is none
      {"FROM:a\r\nnewsgroups:   x.a\r\nsubject: s", false, true, ""},  // no body, names in any case
  };
  // noHeaderCheck lets an article through without From and Subject, but it still needs Newsgroups.
  for (const auto& c : kCases) {
    StoreOptions o;
    o.rights.noHeaderCheck = c.noHeaderCheck;
    bool ok = false;
    std::string error = "stale";
    Store(c.text, o, &ok, &error);
    EXPECT_EQ(ok, c.ok) << c.text.substr(0, 60);
    EXPECT_EQ(error, c.error) << c.text.substr(0, 60);
  }
  EXPECT_EQ(Group("x.a").count, 2);
}

// The groups start at 4 and 9, so the crosspost should take 5 and 10.
TEST_F(StoreTest, CompletesTheHeader) {
  AddGroup("x.a", groupflags::kNewsgroup | groupflags::kPosting, 4);
  AddGroup("x.b", groupflags::kNewsgroup | groupflags::kPosting, 9);
  std::tm t{};
  // tm_year 98 and tm_mon 8 mean 1998 and September. tm_isdst -1 lets mktime choose DST, so these
  // local fields map back to themselves.
  t.tm_year = 98, t.tm_mon = 8, t.tm_mday = 10, t.tm_hour = 14, t.tm_min = 3, t.tm_sec = 22;
  t.tm_isdst = -1;
  SetNowForTesting(std::mktime(&t));
  // With the counter at 0, the expected id is the clock's yymmddhhmmss, then "0000", then "@h".
  ResetMessageIdCounter(0);
  Stored where = Store(Article("x.a, x.b", "Path: a!b\r\n"));
  // The clock is reset right after the store, so later code reads real time.
  SetNowForTesting(0);
  ASSERT_EQ(where, (Stored{{"x.a", 5}, {"x.b", 10}}));
  EXPECT_EQ(lastId_, "9809101403220000@h");
  const std::string text = StoredText("x.a", 5);
  // The local name and "!" go in front of the received Path.
  EXPECT_EQ(HeaderLine(text, "Path"), "h!a!b");
  EXPECT_EQ(HeaderLine(text, "Xref"), "h x.a:5 x.b:10");
  EXPECT_EQ(HeaderLine(text, "Message-Id"), "<9809101403220000@h>");
  EXPECT_EQ(HeaderLine(text, "NNTP-Posting-Host"), "h");
  EXPECT_NE(HeaderLine(text, "Date"), "<none>");
  // Both groups hold the same bytes, Xref included, so one text serves every group it was
  // crossposted to.
  EXPECT_EQ(StoredText("x.b", 10), text);
  EXPECT_TRUE(text.ends_with("\r\n\r\nbody"));

  IndexRecord found;
  // A start of -1 searches from the beginning. Each later call passes the last match position to
  // get the next record with the same id.
  int64_t at = IndexFind(lastId_, "index.dat", found, -1);
  ASSERT_GE(at, 0);
  std::set<std::string> groups{found.group};
  while ((at = IndexFind(lastId_, "index.dat", found, at)) >= 0) groups.insert(found.group);
  EXPECT_EQ(groups, (std::set<std::string>{"x.a", "x.b"}));
  std::vector<ArticleRecord> list;
  ASSERT_TRUE(ReadArticleRecords("x.b", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 10);
  EXPECT_EQ(list[0].messageId, lastId_);
  EXPECT_EQ(list[0].body, 1);
}

// For a reader, NNTP-Posting-Host is replaced with the reader's address, whatever the article
// says. A transit store with no readerAddress keeps the received value.
TEST_F(StoreTest, PostingHostOfReadersAndTransit) {
  AddGroup("x.a");
  StoreOptions reader;
  reader.readerAddress = "10.1.2.3";
  Store(Article("x.a", "NNTP-Posting-Host: forged.example\r\n"), reader);
  EXPECT_EQ(HeaderLine(StoredText("x.a", 1), "NNTP-Posting-Host"), "10.1.2.3");
  Store(Article("x.a", "NNTP-Posting-Host: relay.example\r\n"));  // transit keeps it
  EXPECT_EQ(HeaderLine(StoredText("x.a", 2), "NNTP-Posting-Host"), "relay.example");
}

// The rows share the groups, so numbers run on from row to row: x.a takes 1, then 2, then 3.
TEST_F(StoreTest, NewsgroupsItemsAndRepeats) {
  for (const char* g : {"x.a", "x.b", "x.c", "alt.test", "alt.test.sub"}) AddGroup(g);
  const struct {
    const char* newsgroups;
    Stored stored;
  } kCases[] = {
      {"x.a,x.a", {{"x.a", 1}}},
      {"alt.test.sub,alt.test", {{"alt.test.sub", 1}, {"alt.test", 1}}},
      {"x.a;x.b,x.c", {{"x.c", 1}}},  // "x.a;x.b" is one item, and no group name
      {"x.a;x.b", {{"x.a", 2}, {"x.b", 1}}},
      {"X.A , x.nonesuch, ../etc", {{"x.a", 3}}},
  };
  // Checks that the "../etc" item created no directory outside the news path.
  for (const auto& c : kCases) EXPECT_EQ(Store(Article(c.newsgroups)), c.stored) << c.newsgroups;
  EXPECT_FALSE(PathExists(root_.Under("/etc")));
}

// The second copy names both groups, and only x.b, which lacks the id, takes it. A third store of
// the first text has nowhere new to go.
TEST_F(StoreTest, ArticleKnownInOneGroupGoesToTheOthers) {
  AddGroup("x.a");
  AddGroup("x.b");
  const std::string first = Article("x.a", "Message-ID: <dup@peer>\r\n");
  EXPECT_EQ(Store(first), (Stored{{"x.a", 1}}));
  EXPECT_EQ(Store(Article("x.a,x.b", "Message-ID: <dup@peer>\r\n")), (Stored{{"x.b", 1}}));
  EXPECT_EQ(Store(first), Stored{});
}

// Log level 1 is set so the refusal reason reaches the log that LoggedText reads.
TEST_F(StoreTest, PostingFlagAndSizeLimit) {
  ServiceSettings s = *Settings();
  s.LogLevel = 1;
  ReplaceSettings(s);
  AddGroup("x.closed", groupflags::kNewsgroup);
  bool ok = false;
  // A transit store into a group without posting stores nothing but still reports success. Only
  // the log carries the reason.
  EXPECT_EQ(Store(Article("x.closed"), {}, &ok), Stored{});
  EXPECT_TRUE(ok);
  const std::string log = LoggedText();
  EXPECT_NE(log.find("Can not store article to newsgroup x.closed; Posting not allowed"), std::string::npos)
      << log;
  StoreOptions feed;
  // storeInAnyGroup ignores the missing posting flag.
  feed.storeInAnyGroup = true;
  EXPECT_EQ(Store(Article("x.closed"), feed), (Stored{{"x.closed", 1}}));

  GroupRecord limited;
  limited.name = "x.s";
  limited.flags = groupflags::kNewsgroup | groupflags::kPosting | groupflags::kSizeLimit;
  limited.sizeLimitKb = 1;
  limited.bytes = 1000;
  CatalogStoreGroup(limited, false);
  // 1000 bytes held: 24 more fit into 1 KB, 25 do not
  const std::string base = "Newsgroups:x.s\r\n\r\n";
  // The base is 18 bytes, so the two uploads are 25 and 24 bytes. 1000 + 25 = 1025 passes the
  // 1024-byte limit, while 1000 + 24 = 1024 just fits.
  StoreOptions bare;
  bare.rights.noHeaderCheck = true;
  EXPECT_EQ(Store(base + std::string(25 - base.size(), 'b'), bare), Stored{});
  EXPECT_EQ(Store(base + std::string(24 - base.size(), 'b'), bare), (Stored{{"x.s", 1}}));
}

// Each group holds a rule that acts on every test article. Expected results: M moves the article
// to another group (creating it if allowed), C copies it, and D drops it.
TEST_F(StoreTest, FilterActions) {
  auto ruled = [](const std::string& name, const std::string& rules) {
    GroupRecord g;
    g.name = name;
    g.flags = groupflags::kNewsgroup | groupflags::kPosting;
    g.filterRules = rules;
    CatalogStoreGroup(g, false);
  };
  ruled("x.move", "Subject:='test'~M <x.other>");
  ruled("x.move2", "Subject:='test'~m<x.absent>");
  ruled("x.copy", "Subject:='*es*'~C x.kept");
  // The drop rule is listed first and matches, so the copy rule after it never puts anything into
  // x.never.
  ruled("x.drop", "SIZE<1000~D<Delete>;Subject:='*'~C<x.never>");
  AddGroup("x.kept");
  StoreOptions create;
  create.rights.createGroups = true;
  // The moved article lands only in the target, which is created with the posting flag. Nothing is
  // left in x.move.
  EXPECT_EQ(Store(Article("x.move"), create), (Stored{{"x.other", 1}}));
  EXPECT_EQ(Group("x.other").flags & groupflags::kPosting, groupflags::kPosting);
  // Without the right to create groups, a move to a missing group stores the article nowhere, and
  // the group stays absent.
  EXPECT_EQ(Store(Article("x.move2")), Stored{});  // no target without creation
  EXPECT_FALSE(FindGroup("x.absent", *std::make_unique<GroupRecord>(), false));
  // The copy target is listed before the group that was named, both in the outcome and in Xref.
  EXPECT_EQ(Store(Article("x.copy")), (Stored{{"x.kept", 1}, {"x.copy", 1}}));
  EXPECT_EQ(HeaderLine(StoredText("x.copy", 1), "Xref"), "h x.kept:1 x.copy:1");
  // a listed group that took the copy already is not filled twice
  EXPECT_EQ(Store(Article("x.copy,x.kept")), (Stored{{"x.kept", 2}, {"x.copy", 2}}));
  EXPECT_EQ(Store(Article("x.drop")), Stored{});
}

// Without createGroups, an unknown group gets nothing, yet the store counts as successful.
TEST_F(StoreTest, CreatingGroups) {
  AddGroup("alt.test");
  bool ok = false;
  EXPECT_EQ(Store(Article("alt.new"), {}, &ok), Stored{});
  EXPECT_TRUE(ok);

  StoreOptions subgroupsOnly;
  // With subgroupsOnly, a group may be made only under one that exists. alt.test.sub qualifies,
  // but misc.new.deep has no parent, so neither a directory nor a catalog entry appears.
  subgroupsOnly.rights.createGroups = subgroupsOnly.rights.subgroupsOnly = true;
  EXPECT_EQ(Store(Article("misc.new.deep"), subgroupsOnly), Stored{});
  EXPECT_FALSE(PathExists(JoinPath(Settings()->NewsPath, "misc")));
  EXPECT_FALSE(PathExists(CatalogPath("misc.new.deep")));
  EXPECT_EQ(Store(Article("alt.test.sub"), subgroupsOnly), (Stored{{"alt.test.sub", 1}}));

  StoreOptions create;
  create.rights.createGroups = true;
  // The outcome keeps the name as written, while the catalog finds it in lower case and the
  // directory is lower case too.
  EXPECT_EQ(Store(Article("Misc.New"), create), (Stored{{"Misc.New", 1}}));
  GroupRecord made = Group("misc.new");
  EXPECT_EQ(made.flags, groupflags::kNewsgroup | groupflags::kPosting);
  EXPECT_EQ(made.low, 1);
  EXPECT_EQ(made.high, 1);
  EXPECT_EQ(made.count, 1);
  EXPECT_NE(made.createdDate, 0);
  EXPECT_TRUE(PathExists(JoinPath(Settings()->NewsPath, "misc/new/00000001.in")));
}

// lastNumber 12 is above high 9, so numbering resumes at 13, not 10. low stays at 5 and count goes
// from 5 to 6.
TEST_F(StoreTest, NumberingAfterExpiryAndOverExistingFiles) {
  GroupRecord g;
  g.name = "x.a";
  g.flags = groupflags::kNewsgroup | groupflags::kPosting;
  g.lastNumber = 12, g.low = 5, g.high = 9, g.count = 5;
  CatalogStoreGroup(g, false);
  EXPECT_EQ(Store(Article("x.a")), (Stored{{"x.a", 13}}));
  GroupRecord after = Group("x.a");
  EXPECT_EQ(after.high, 13);
  EXPECT_EQ(after.low, 5);
  EXPECT_EQ(after.count, 6);

  // a file the catalog does not know about is never overwritten
  const std::string stray = JoinPath(GroupDirectoryPath("x.a"), ArticleFileName(14));
  // A file under number 14 that the catalog does not know is skipped, so the next article takes 15
  // and leaves "keep" alone.
  ASSERT_TRUE(WriteFileAtomic(stray, "keep"));
  EXPECT_EQ(Store(Article("x.a")), (Stored{{"x.a", 15}}));
  EXPECT_EQ(ReadWholeFile(stray).value_or(""), "keep");
  EXPECT_EQ(Group("x.a").count, 7);  // the number passed over is not counted
  EXPECT_EQ(Group("x.a").high, 15);
}

// The marker receives the comma-joined groups that took the article, not the Newsgroups line, and
// is not called when no group took it.
TEST_F(StoreTest, MarksPushFeedsWithTheGroupsThatTookIt) {
  AddGroup("x.a");
  AddGroup("x.b");
  std::vector<std::string> marked;
  SetPushMarker([&marked](std::string_view groups, const ArticleOrigin&) { marked.emplace_back(groups); });
  Store(Article("x.a,x.none,x.b"));
  Store(Article("x.none"));
  EXPECT_EQ(marked, std::vector<std::string>{"x.a,x.b"});
}

TEST_F(StoreTest, MailCopyOfEachGroupThatAsksForIt) {
  // The sink is a script of the source tree; find it from this file when CTest does not say.
  if (!std::getenv("BVK_SOURCE")) {
    // Cuts __FILE__ at the tests directory to get the source root. The 0 passed to setenv keeps
    // any value already set.
    const std::string here = __FILE__;
    setenv("BVK_SOURCE", here.substr(0, here.rfind("/service/store/tests/")).c_str(), 0);
  }
  testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  ServiceSettings s = *Settings();
  s.MailServer = "127.0.0.1";
  ReplaceSettings(s);
  GroupRecord listed;
  listed.name = "x.list";
  listed.flags = groupflags::kNewsgroup | groupflags::kPosting | groupflags::kMailCopy;
  listed.mailAddress = "list@x";
  CatalogStoreGroup(listed, false);
  AddGroup("x.quiet");
  // From a received file and from an article held in memory.
  for (int held = 0; held <= 1; ++held) {
    SCOPED_TRACE(held);
    const std::string text = "From: Ann <ann@example.com>\r\nNewsgroups: x.quiet,x.list\r\n"
                             "Message-ID: <m" + std::to_string(held) + "@x>\r\n"
                             "Subject: s\r\n\r\n..dot\r\nRegards.";
    StoreOutcome outcome;
    std::string error;
    if (held) {
      EXPECT_TRUE(StoreReceivedText(text, error, StoreOptions{}, &outcome)) << error;
    } else {
      int fd = File(text);
      EXPECT_TRUE(StoreReceivedArticle(fd, error, StoreOptions{}, &outcome)) << error;
      close(fd);
    }
    EXPECT_EQ(outcome.stored, (Stored{{"x.quiet", 1 + held}, {"x.list", 1 + held}}));
    // Only x.list asks for a copy. The envelope sender is the address inside the From angle
    // brackets, and the recipient is that group's mailAddress.
    EXPECT_EQ(sink.Read(held, "envelope"), "MAIL ann@example.com\nRCPT list@x\n");
    // The expected copy has ".dot" where the article has "..dot", and it ends with CRLF.
    EXPECT_EQ(sink.Read(held, "raw"), "From: Ann <ann@example.com>\r\nNewsgroups: x.quiet,x.list\r\n"
                                      "Message-ID: <m" + std::to_string(held) + "@x>\r\n"
                                      "Subject: s\r\n\r\n.dot\r\nRegards.\r\n");
  }
  SetSmtpPortForTesting(0);
  // No third message reached the sink, so each pass sent exactly one copy.
  EXPECT_EQ(sink.Read(2, "envelope"), "");  // one copy each
}

// With kScrambleArticles set, the file starts with a NUL byte and no header name appears in plain
// text.
TEST_F(StoreTest, ScrambledStore) {
  AddGroup("x.a");
  ServiceSettings s = *Settings();
  s.Flags |= flags::kScrambleArticles;
  ReplaceSettings(s);
  Store(Article("x.a"));
  std::string text = StoredText("x.a", 1);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text.find("Newsgroups"), std::string::npos);
}

TEST_F(StoreTest, ConcurrentStoresGetDistinctNumbers) {
  AddGroup("x.a");
  AddGroup("x.b");
  constexpr int kThreads = 8, kEach = 25;
  std::vector<Stored> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i, &results] {
      for (int k = 0; k < kEach; ++k) {
        for (auto& e : Store(Article("x.a,x.b"))) results[i].push_back(e);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<int32_t> a, b;
  for (const auto& r : results) {
    for (const auto& [group, n] : r) (group == "x.a" ? a : b).insert(n);
  }
  EXPECT_EQ(a.size(), size_t{kThreads * kEach});
  EXPECT_EQ(b.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*a.rbegin(), kThreads * kEach);
  GroupRecord g = Group("x.a");
  EXPECT_EQ(g.count, kThreads * kEach);
  EXPECT_EQ(g.high, kThreads * kEach);
  std::vector<ArticleRecord> list;
  ASSERT_TRUE(ReadArticleRecords("x.b", list));
  EXPECT_EQ(list.size(), size_t{kThreads * kEach});
}

// Stores of groups in different catalogs go side by side, also when their filter rules copy into
// each other's groups (a store then never holds two catalogs at once).
TEST_F(StoreTest, ConcurrentStoresWhoseRulesCopyIntoEachOther) {
  // Each group's rule copies every article into the other, while c.z has no rule.
  for (const auto& [name, target] : {std::pair{"a.x", "b.y"}, std::pair{"b.y", "a.x"}}) {
    GroupRecord g;
    g.name = name;
    g.flags = groupflags::kNewsgroup | groupflags::kPosting;
    g.filterRules = std::string("Subject:='*'~C ") + target;
    CatalogStoreGroup(g, false);
  }
  AddGroup("c.z");
  constexpr int kThreads = 6, kEach = 20;
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) {
        // Threads 0 and 3 post to a.x, 1 and 4 to b.y, and 2 and 5 to c.z, so each group receives
        // 40 articles directly.
        int fd = File(Article(i % 3 == 0 ? "a.x" : i % 3 == 1 ? "b.y" : "c.z"));
        std::string error;
        StoreOutcome outcome;
        if (StoreReceivedArticle(fd, error, StoreOptions{}, &outcome)) stored += static_cast<int>(outcome.stored.size());
        close(fd);
      }
    });
  }
  for (auto& t : threads) t.join();
  // a.x and b.y get every article of both (each copies into the other); c.z its own.
  EXPECT_EQ(Group("a.x").count, 4 * kEach);
  EXPECT_EQ(Group("b.y").count, 4 * kEach);
  EXPECT_EQ(Group("c.z").count, 2 * kEach);
  // 40 + 40 articles land in two groups each and 40 in one: 80 + 80 + 40 = 200.
  EXPECT_EQ(stored, 10 * kEach);
}

// A copy that comes while another is being stored is not taken: that store may still fail, so
// the sender is told to try again (IHAVE 436), never that the copy was filed.
// Also when the copies were looked up at their offer only: the index is then searched again
// under the hold of the inserts.
TEST_F(StoreTest, ConcurrentCopiesOfOneArticleAreFiledOnce) {
  // Each round uses its own id, so round two is not a duplicate of round one's stored copy.
  AddGroup("x.a");
  for (bool offerLookedUp : {false, true}) {
    SCOPED_TRACE(offerLookedUp);
    const std::string id = offerLookedUp ? "<looked@peer>" : "<same@peer>";
    const std::string text = Article("x.a", "Message-ID: " + id + "\r\n");
    const int32_t before = Group("x.a").count;
    constexpr int kThreads = 8;
    struct Result {
      bool ok = false;
      std::string error;
      StoreOutcome outcome;
    };
    std::vector<Result> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread writes only to its own Result, so no lock is needed. All threads store the
      // same text under the same offer.
      threads.emplace_back([&, &result = results[i]] {
        StoreOptions ihave;
        ihave.offeredId = id;
        ihave.offerLookedUp = offerLookedUp;
        result.ok = StoreReceivedText(text, result.error, ihave, &result.outcome);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Group("x.a").count, before + 1);
    int stored = 0;
    for (const Result& r : results) {
      // Exactly one thread should have stored the article. Every thread that failed must show the
      // in-flight error, be marked failed and have stored nothing.
      stored += r.outcome.stored.size() == 1;
      if (r.ok) continue;
      EXPECT_EQ(r.error, kIdInFlightError);
      EXPECT_TRUE(r.outcome.failed);  // ours, not the article's: 436
      EXPECT_TRUE(r.outcome.stored.empty());
    }
    EXPECT_EQ(stored, 1);
  }
}

// A copy looked up at its offer, when the id was not filed yet, and stored once another copy
// was: it is taken back whole and the first copy stands.
TEST_F(StoreTest, ACopyFiledSinceItsOfferIsTakenBackWhole) {
  // The first store files the id in both groups. The second store reuses the same offer that was
  // looked up, as if both copies had been offered before either was filed.
  AddGroup("x.a");
  AddGroup("x.b");
  const std::string text = Article("x.a,x.b", "Message-ID: <twice@peer>\r\n");
  StoreOptions ihave;
  ihave.offeredId = "<twice@peer>";
  ihave.offerLookedUp = true;
  EXPECT_EQ(Store(text, ihave), (Stored{{"x.a", 1}, {"x.b", 1}}));
  const auto before = testing::TakeDatabaseSnapshot();
  std::string error;
  StoreOutcome outcome;
  EXPECT_TRUE(StoreReceivedText(text, error, ihave, &outcome)) << error;
  EXPECT_TRUE(outcome.stored.empty());
  EXPECT_FALSE(outcome.failed);
  // The snapshot is unchanged and the store still succeeds without being marked failed, so the
  // sender is not asked to send it again.
  EXPECT_EQ(testing::TakeDatabaseSnapshot(), before);
  EXPECT_EQ(Group("x.a").count, 1);
  std::vector<IndexRecord> filed;
  IndexFindAll("twice@peer", "index.dat", filed);
  // There are still two index records, one for each group of the first copy.
  EXPECT_EQ(filed.size(), 2u);
  // Any intent file left behind must hold no pending steps, so a restart has nothing to undo.
  for (const DirEntry& e : ListDirectory(Settings()->TempPath, "store*.int")) {
    EXPECT_EQ(IntentText(ReadWholeFile(JoinPath(Settings()->TempPath, e.name)).value_or("x")), "");
  }
}

// A reader's POST that no group takes is refused with the reason; transit keeps "stored".
TEST_F(StoreTest, ReaderPostThatNoGroupTakesIsRefused) {
  // x.drop's rule drops every article, so a post there is neither stored nor refused.
  AddGroup("x.open");
  AddGroup("x.closed", groupflags::kNewsgroup);
  GroupRecord dropping;
  dropping.name = "x.drop";
  dropping.flags = groupflags::kNewsgroup | groupflags::kPosting;
  dropping.filterRules = "Subject:='*'~D<Delete>";
  CatalogStoreGroup(dropping, false);
  StoreOptions post;
  post.post = true;
  const struct {
    std::string newsgroups;
    bool ok;
    std::string error;
  } cases[] = {
      {"x.none", false, "Can not store article to newsgroup x.none; No such newsgroup"},
      {"x.closed", false, "Can not store article to newsgroup x.closed; Posting not allowed"},
      {"../x", false, "Invalid newsgroup name"},
      {"x.none,x.closed", false, "Can not store article to newsgroup x.none; No such newsgroup"},
      {"x.drop", true, ""},  // a filter rule's drop stays silent
      {"x.none,x.open", true, ""},
  };
  // With several groups, the reason given is the first group's, as the "x.none,x.closed" row
  // shows.
  for (const auto& c : cases) {
    bool ok = false;
    std::string error;
    Store(Article(c.newsgroups), post, &ok, &error);
    EXPECT_EQ(ok, c.ok) << c.newsgroups;
    EXPECT_EQ(error, c.error) << c.newsgroups;
  }
  EXPECT_EQ(Group("x.open").count, 1);
  bool ok = false;
  // The same unknown group is silent in transit, and also for a post with storeInAnyGroup.
  Store(Article("x.none"), {}, &ok);  // transit
  EXPECT_TRUE(ok);
  StoreOptions serverMode = post;
  serverMode.storeInAnyGroup = true;
  Store(Article("x.none"), serverMode, &ok);
  EXPECT_TRUE(ok);
}

// "<KNOWN@x>" differs from "<known@x>" only in the local part's case, and the post is still
// refused as known. The transit copy then fills only the group that lacks it.
TEST_F(StoreTest, PostOfAKnownIdIsRefusedTransitFillsTheOtherGroups) {
  AddGroup("x.a");
  AddGroup("x.b");
  StoreOptions post;
  post.post = true;
  const std::string first = Article("x.a", "Message-ID: <known@x>\r\n", "first");
  EXPECT_EQ(Store(first, post), (Stored{{"x.a", 1}}));
  bool ok = true;
  std::string error;
  EXPECT_EQ(Store(Article("x.b", "Message-ID: <KNOWN@x>\r\n", "second"), post, &ok, &error),
            Stored{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Message-ID already exists");
  EXPECT_EQ(Store(Article("x.a,x.b", "Message-ID: <known@x>\r\n")), (Stored{{"x.b", 1}}));
}

// 20 threads post one id. One succeeds, and index.dat holds exactly one record.
TEST_F(StoreTest, ConcurrentPostsOfOneIdStoreOnce) {
  AddGroup("x.a");
  StoreOptions post;
  post.post = true;
  const std::string text = Article("x.a", "Message-ID: <once@x>\r\n");
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      bool ok = false;
      Store(text, post, &ok);
      stored += ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(Group("x.a").count, 1);
  EXPECT_EQ(*FileSize(JoinPath(Settings()->NewsPath, "index.dat")), kIndexRecordSize);
}

// longest plus "@x" is exactly kMaxMessageIdLength characters. One more character is refused.
TEST_F(StoreTest, MessageIdsTooLongOrOtherThanOffered) {
  AddGroup("x.a");
  const std::string longest(kMaxMessageIdLength - 2, 'i');  // + "@x"
  const struct {
    std::string id;
    std::string offered;
    std::string error;
  } cases[] = {
      {longest + "@x", "", ""},
      {longest + "j@x", "", "Message-ID too long"},
      {"offered@x", "<offered@x>", ""},
      {"Offered2@X", "offered2@x", ""},
      {"other@x", "<offered3@x>", "Message-ID differs from the one offered"},
      {"", "<offered4@x>", kMissingMessageIdError},  // "<>": none made for an offer
      {"", "<>", kMissingMessageIdError},
  };
  // Offers are compared with or without angle brackets and regardless of case. An offer for an
  // empty id is refused instead of having an id made for it.
  for (const auto& c : cases) {
    StoreOptions options;
    options.offeredId = c.offered;
    bool ok = false;
    std::string error;
    Stored where = Store(Article("x.a", "Message-ID: <" + c.id + ">\r\n"), options, &ok, &error);
    EXPECT_EQ(error, c.error) << c.id;
    EXPECT_EQ(ok, c.error.empty()) << c.id;
    EXPECT_EQ(where.empty(), !c.error.empty()) << c.id;
  }
  // Only the id at the limit was filed.
  IndexRecord found;
  EXPECT_GE(IndexFind(longest + "@x", "index.dat", found, -1), 0);
  EXPECT_EQ(IndexFind(longest + "j@", "index.dat", found, -1), -1);
}

// An empty id, a missing one or one on a folded line gets a made id. A missing bracket or a space
// is refused.
TEST_F(StoreTest, AnEmptyIdIsMadeAndWrittenIntoTheHeaderAMalformedOneIsRefused) {
  AddGroup("x.a");
  const struct {
    std::string line;  // the Message-ID line as received
    std::string error;
  } cases[] = {
      {"Message-ID: <>\r\n", ""},
      {"Message-ID:\r\n", ""},
      {"Message-ID:  \r\n <>\r\n", ""},
      {"Message-ID: no-angle@fr\r\n", kMalformedMessageIdError},
      {"Message-ID: <sp ace@fr>\r\n", kMalformedMessageIdError},
  };
  // The number runs across both modes: 3 stored rows each, so x.a ends with 6.
  int32_t number = 0;
  for (bool post : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line + (post ? " POST" : " transit"));
      StoreOptions options;
      options.post = post;
      bool ok = false;
      std::string error;
      Stored where = Store(Article("x.a", c.line), options, &ok, &error);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(ok, c.error.empty());
      if (!c.error.empty()) {
        EXPECT_TRUE(where.empty());
        continue;
      }
      ASSERT_EQ(where, (Stored{{"x.a", ++number}}));
      ASSERT_FALSE(lastId_.empty());
      const std::string text = StoredText("x.a", number);
      // One Message-ID line, holding the id the index and the article list have.
      EXPECT_EQ(HeaderLine(text, "Message-ID"), "<" + lastId_ + ">");
      EXPECT_EQ(text.find("<>"), std::string::npos);
      // Searching for "essage-I" catches both the "Message-ID" and "Message-Id" spellings. A
      // second match would mean the old line was kept beside the new one.
      EXPECT_EQ(text.find("essage-I", text.find("essage-I") + 1), std::string::npos);
      IndexRecord found;
      EXPECT_GE(IndexFind(lastId_, "index.dat", found, -1), 0);
      std::vector<ArticleRecord> list;
      ASSERT_TRUE(ReadArticleRecords("x.a", list));
      EXPECT_EQ(list.back().messageId, lastId_);
    }
  }
  IndexRecord none;
  // No record was filed under an empty id.
  EXPECT_EQ(IndexFind("", "index.dat", none, -1), -1);
  EXPECT_EQ(Group("x.a").count, number);
}

// With access list "comp", only comp.a is stored and Xref names only it. A post to alt.b alone is
// refused, while transit succeeds and stores nothing.
TEST_F(StoreTest, AccessListLimitsTheGroupsStoredInto) {
  AddGroup("comp.a");
  AddGroup("alt.b");
  StoreOptions post;
  post.post = true;
  post.accessList = "comp";
  EXPECT_EQ(Store(Article("comp.a,alt.b"), post), (Stored{{"comp.a", 1}}));
  EXPECT_NE(StoredText("comp.a", 1).find("\r\nXref: h comp.a:1\r\n"), std::string::npos);
  bool ok = true;
  std::string error;
  Store(Article("alt.b"), post, &ok, &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Can not store article to newsgroup alt.b; Permission denied");
  StoreOptions transit;
  transit.accessList = "comp";
  EXPECT_EQ(Store(Article("alt.b"), transit, &ok), Stored{});
  EXPECT_TRUE(ok);
  EXPECT_EQ(Group("alt.b").count, 0);
}

// What the disk holds after a store that fails at a write: nothing of the article, the
// counters as before, every record file whole, every earlier article still found.
class FailedStoreTest : public StoreTest {
 protected:
  using Snapshot = testing::DatabaseSnapshot;
  // The snapshot is taken through testing::TakeDatabaseSnapshot.
  static Snapshot Take() { return testing::TakeDatabaseSnapshot(); }
};

// Eight earlier articles fill x.a with 1 to 8, which each case must leave untouched.
TEST_F(FailedStoreTest, EachFailingWriteTakesTheWholeStoreBack) {
  AddGroup("x.a");
  AddGroup("x.b");
  for (int i = 0; i < 8; ++i) {
    Store(Article("x.a", "Message-ID: <old" + std::to_string(i) + "@x>\r\n"));
  }
  // index.dat holds 8 records (3,472 bytes); a 9th fits under 4,000 bytes, a 10th does not.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"article text", Article("x.a,x.b", "Message-ID: <big@x>\r\n", std::string(6000, 'b'))},
      {"second index record", Article("x.a,x.b", "Message-ID: <cross@x>\r\n")},
  };
  // The 6000-byte body fails at the article file. The crosspost fits its first index record and
  // fails at the second.
  for (const auto& c : cases) {
    const Snapshot before = Take();
    bool ok = true;
    std::string error;
    StoreOutcome outcome;
    int fd = File(c.text);
    {
      // The limit holds only for this block, so the snapshots and the later store run without it.
      testing::FileSizeLimit cap(4000);
      StoreOptions post;
      post.post = true;
      ok = StoreReceivedArticle(fd, error, post, &outcome);
    }
    close(fd);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(outcome.failed) << c.what;
    EXPECT_TRUE(outcome.stored.empty()) << c.what;
    // The error is the write's EFBIG text after a fixed prefix.
    EXPECT_EQ(error, std::string("Cannot save article; ") + std::strerror(EFBIG)) << c.what;
    const Snapshot after = Take();
    // Every file after the store must have existed before with the same bytes, and no earlier file
    // may disappear.
    for (const auto& [path, data] : after.files) {
      EXPECT_TRUE(before.files.count(path) && before.files.at(path) == data) << c.what << ": " << path;
    }
    for (const auto& [path, data] : before.files) EXPECT_TRUE(after.files.count(path)) << path;
    // Taken back whole: no intent is left for a restart to take back again.
    for (const DirEntry& e : ListDirectory(Settings()->TempPath, "store*.int")) {
      EXPECT_EQ(IntentText(ReadWholeFile(JoinPath(Settings()->TempPath, e.name)).value_or("x")), "")
          << c.what;
    }
  }
  IndexRecord found;
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(IndexFind("old" + std::to_string(i) + "@x", "index.dat", found, -1), 0);
  }
  // No reader saw the refused numbers listed and none came after them: the next article takes
  // them, and no reader meets a gap.
  EXPECT_EQ(Store(Article("x.a,x.b", "Message-ID: <after@x>\r\n")),
            (Stored{{"x.a", 9}, {"x.b", 1}}));
  EXPECT_EQ(Group("x.a").count, 9);
  EXPECT_EQ(Group("x.a").high, 9);
  EXPECT_EQ(Group("x.a").lastNumber, 9);
}

// A feed run's index that a full disk kept out of index.dat: its ids are found by id and known to
// a POST (refused as a duplicate) until a later merge with room takes it in.
TEST_F(FailedStoreTest, ARunIndexLeftUnmergedIsAskedUntilItIsMerged) {
  // Ten articles fill index.dat, so under the limit, merging one more record fails.
  AddGroup("x.a");
  for (int i = 0; i < 10; ++i) {
    Store(Article("x.a", "Message-ID: <old" + std::to_string(i) + "@x>\r\n"));
  }
  StoreOptions pull;
  pull.originFeed = "peer";
  pull.storeInAnyGroup = true;
  // A pull with its own index file takes number 11. Its id goes to peer.idx until that file is
  // merged.
  pull.indexFile = "peer.idx";
  ASSERT_EQ(Store(Article("x.a", "Message-ID: <pulled@x>\r\n"), pull), (Stored{{"x.a", 11}}));
  {
    testing::FileSizeLimit cap(4000);  // index.dat with one more record does not fit
    EXPECT_FALSE(MergeRunIndex("peer.idx"));
  }
  EXPECT_TRUE(HasUnmergedRunIndexes());
  std::vector<IndexRecord> filed;
  // Before the merge, the id is found in the run index with its feed name. A post of it is refused
  // as a duplicate.
  FindFiledRecords("<pulled@x>", filed);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].group, "x.a");
  EXPECT_EQ(filed[0].feed, "peer");
  ArticleRecord listed;
  const std::string id = "pulled@x";
  EXPECT_TRUE(FindArticleRecord("x.a", 0, &id, listed));
  EXPECT_EQ(listed.number, 11);
  bool ok = true;
  std::string error;
  StoreOptions post;
  post.post = true;
  EXPECT_EQ(Store(Article("x.a", "Message-ID: <pulled@x>\r\n", "another"), post, &ok, &error),
            Stored{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, kDuplicateIdError);

  // A merge without the limit succeeds and returns 0 here. It leaves no unmerged run index,
  // removes peer.idx and still finds the id once.
  EXPECT_EQ(MergeUnmergedRunIndexes(), 0u);
  EXPECT_FALSE(HasUnmergedRunIndexes());
  EXPECT_FALSE(PathExists(IndexFilePath("peer.idx")));
  IndexRecord merged;
  EXPECT_GE(IndexFind("pulled@x", "index.dat", merged, -1), 0);
  filed.clear();
  FindFiledRecords("pulled@x", filed);
  EXPECT_EQ(filed.size(), 1u);
}

}  // namespace
}  // namespace bvk
