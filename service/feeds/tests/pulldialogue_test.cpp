/*
 * Drives PullDialogue, the client side of an NNTP pull session, with scripted server replies and
 * checks both the commands it sends and what it hands to a PullSink. ScriptSink records every
 * callback: group list lines, descriptions, stored and discarded articles, the marks written back
 * by Walked, notifications and log lines. It also plays the local group walk and the set of known
 * message-ids. Drive calls Start, passes each scripted input to OnData, or to OnTimeout for an
 * empty string, collects each step's command, and expects the last step to be finished.
 * Completion, breakage and walk state are read back from the dialogue afterwards.
 */
#include "service/feeds/pulldialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "service/store/servicemail.h"

namespace bvk {
namespace {

class ScriptSink : public PullSink {
 public:
  // groups is the order NextGroup hands out, known holds the ids Known reports as already stored,
  // and marks holds the values HighWater returns.
  std::vector<std::string> groups;  // the local walk
  std::set<std::string> known;
  std::map<std::string, int32_t> marks;

  std::vector<std::string> listed, described;
  int listEnds = 0;
  std::vector<int> notified;
  std::vector<std::string> stored;
  int discarded = 0;
  std::map<std::string, int32_t> walked;
  bool inArticle = false;

  std::vector<std::string> logged;  // "level direction text"
  // Entries read like "4 --> 200 hello\r\n" or "5 <DATA> ...", which the logging test matches on.
  void Log(int level, std::string_view direction, std::string_view text) override {
    logged.push_back(std::to_string(level) + " " + std::string(direction) + " " + std::string(text));
  }
  void Notify(int kind, std::string_view) override { notified.push_back(kind); }
  std::string lineFails;   // a group whose line cannot be kept
  bool mergeFails = false;  // the catalogs cannot be written
  // Records each line as name, high, low and y or n for the posting flag; returning false for
  // lineFails makes the dialogue treat the group list as not saved.
  bool GroupLine(const GroupRecord& r) override {
    listed.push_back(r.name + " " + std::to_string(r.high) + " " + std::to_string(r.low) + " " +
                     ((r.flags & groupflags::kPosting) ? "y" : "n"));
    return r.name != lineFails;
  }
  // Counts list ends; mergeFails makes the merge report failure.
  bool GroupListEnd() override {
    ++listEnds;
    return !mergeFails;
  }
  void Description(const std::string& g, const std::string& t) override { described.push_back(g + "=" + t); }
  // Hands out groups in order, then returns false to end the walk.
  bool NextGroup(std::string& g) override {
    if (next_ >= groups.size()) return false;
    g = groups[next_++];
    return true;
  }
  // A group with no mark gets 0, so its whole range is walked.
  int32_t HighWater(const std::string& g) override { return marks.count(g) ? marks[g] : 0; }
  void Walked(const std::string& g, int32_t high) override { walked[g] = high; }
  bool Known(const std::string& id) override { return known.count(id) > 0; }
  // These checks make sure articles never nest: each BeginArticle is closed by one EndArticle
  // before the next begins.
  void BeginArticle() override {
    EXPECT_FALSE(inArticle);
    inArticle = true;
    current_.clear();
  }
  void ArticleData(std::string_view b) override { current_ += b; }
  std::set<std::string> failing;  // bodies whose store fails (a full disk)
  // An incomplete article counts as discarded and still reports success; a complete one whose text
  // is in failing reports a store failure, and any other is kept.
  bool EndArticle(bool complete) override {
    EXPECT_TRUE(inArticle);
    inArticle = false;
    if (!complete) {
      ++discarded;
      return true;
    }
    if (failing.count(current_)) return false;
    stored.push_back(current_);
    return true;
  }

 private:
  // Only moves forward, so one sink plays one walk.
  size_t next_ = 0;
  std::string current_;
};

// Feeds the inputs one per wait ("" is a wait that ran out) and returns every command sent.
std::vector<std::string> Drive(PullDialogue& d, const std::vector<std::string>& inputs) {
  // The command of the step each input answers is collected before that input is fed; steps
  // without a command add nothing, and input after a finished step is a test failure.
  std::vector<std::string> sent;
  PullDialogue::Step step = d.Start();
  for (const std::string& in : inputs) {
    if (!step.command.empty()) sent.push_back(step.command);
    if (step.finished) {
      ADD_FAILURE() << "input after the end: " << in;
      return sent;
    }
    step = in.empty() ? d.OnTimeout() : d.OnData(in);
  }
  if (!step.command.empty()) sent.push_back(step.command);
  EXPECT_TRUE(step.finished) << "the dialogue still waits";
  return sent;
}

using Lines = std::vector<std::string>;

// The fixed stamp appears in NEWGROUPS and NEWNEWS as two-digit date and time fields followed by
// GMT.
DosDateTime Stamp() { return {PackDosDate(2026, 12, 15), PackDosTime(14, 3, 22)}; }

// With no stamps the dialogue asks for the full LIST and walks each group by its LISTGROUP
// numbers, checking each number with STAT and fetching only ids the sink does not know. b@x is
// known, so number 3 gets no ARTICLE. comp.empty reports 0 articles, so it gets no LISTGROUP and
// no mark.
TEST(PullDialogue, FirstRunListsGroupsAndWalksNumbersWithStat) {
  ScriptSink sink;
  sink.groups = {"comp.a", "comp.empty"};
  sink.known = {"b@x"};
  PullDialogue d({}, sink);
  const Lines sent = Drive(d, {"200 hello\r\n", "200 reader\r\n",
                               "215 list\r\ncomp.a 3 1 y\r\nalt.b 0000000007 02 n\r\n", ".\r\n",
                               "211 2 1 3 comp.a\r\n", "211 numbers\r\n1\r\n3\r\n.\r\n",
                               "223 1 <a@x> status\r\n",
                               "220 1 <a@x>\r\nPath: x\r\n\r\nbody\r\n..dot\r\n.\r\n",
                               "223 3 <b@x> status\r\n", "211 0 0 0 comp.empty\r\n", "205 bye\r\n"});
  EXPECT_EQ(sent, (Lines{"MODE READER\r\n", "LIST\r\n", "GROUP comp.a\r\n", "LISTGROUP\r\n",
                         "STAT 1\r\n", "ARTICLE 1\r\n", "STAT 3\r\n", "GROUP comp.empty\r\n",
                         "QUIT\r\n"}));
  // Leading zeros in the list numbers are dropped, and y or n becomes the posting flag.
  EXPECT_EQ(sink.listed, (Lines{"comp.a 3 1 y", "alt.b 7 2 n"}));
  EXPECT_EQ(sink.listEnds, 1);
  EXPECT_EQ(sink.stored, (Lines{"Path: x\r\n\r\nbody\r\n..dot"}));  // still dot-stuffed
  EXPECT_EQ(sink.walked, (std::map<std::string, int32_t>{{"comp.a", 3}}));
  EXPECT_TRUE(d.Complete());
  EXPECT_FALSE(d.Broken());
}

// With a login, the AUTHINFO pair comes before MODE READER. With stamps, NEWGROUPS replaces LIST
// and NEWNEWS replaces the number walk, so the known b@x is not fetched. The article's closing dot
// line arrives split over three inputs.
TEST(PullDialogue, LaterRunsAskByTheStampsAndLogIn) {
  ScriptSink sink;
  sink.groups = {"comp.a"};
  sink.known = {"b@x"};
  PullSettings s;
  s.login = "feeder";
  s.password = "secret";
  s.flags = feedflags::kLogin | feedflags::kGroupDescriptions;
  s.groupStamp = s.articleStamp = Stamp();
  PullDialogue d(s, sink);
  const Lines sent = Drive(d, {"201 hello\r\n", "381 more\r\n", "281 ok\r\n",
                               "201 no posting\r\n",  // read-only accounts get 201: go on
                               "231 new groups\r\n.\r\n",
                               "211 5 1 5 comp.a\r\n", "230 new\r\n<a@x>\r\n<b@x>\r\n.\r\n",
                               "220 0 <a@x>\r\nHead: 1\r\n\r\nline\r", "\n.", "\r\n", "205 bye\r\n"});
  // A zero-line group list merges nothing and asks no descriptions; seconds field 11 is 22.
  EXPECT_EQ(sent, (Lines{"AUTHINFO USER feeder\r\n", "AUTHINFO PASS secret\r\n", "MODE READER\r\n",
                         "NEWGROUPS 261215 140322 GMT\r\n", "GROUP comp.a\r\n",
                         "NEWNEWS comp.a 261215 140322 GMT\r\n", "ARTICLE <a@x>\r\n", "QUIT\r\n"}));
  // NEWGROUPS returned no lines, so GroupListEnd is never called.
  EXPECT_EQ(sink.listEnds, 0);
  EXPECT_EQ(sink.stored, (Lines{"Head: 1\r\n\r\nline"}));
  EXPECT_TRUE(d.Complete());
}

// The greeting once at level 4; lists and articles as they came at level 5 ("<DATA>").
TEST(PullDialogue, LogsTheGreetingOnceAndTheDataAtLevelFive) {
  ScriptSink sink;
  sink.groups = {"comp.a"};
  PullDialogue d({}, sink);
  Drive(d, {"200 hello\r\n", "200 reader\r\n", "215 list\r\ncomp.a 1 1 y\r\n", ".\r\n",
            "211 1 1 1 comp.a\r\n", "211 numbers\r\n1\r\n.\r\n", "223 1 <a@x> status\r\n",
            "220 1 <a@x>\r\nPath: x\r\n\r\nbody\r\n.\r\n", "205 bye\r\n"});
  EXPECT_EQ(std::count(sink.logged.begin(), sink.logged.end(), "4 --> 200 hello\r\n"), 1);
  std::vector<std::string> data;
  for (const std::string& l : sink.logged)
    if (l.starts_with("5 <DATA> ")) data.push_back(l.substr(9));
  // Each data input is logged once, as it arrived, without its status line and with the closing
  // dot line included.
  EXPECT_EQ(data, (Lines{"comp.a 1 1 y\r\n", ".\r\n", "1\r\n.\r\n", "Path: x\r\n\r\nbody\r\n.\r\n"}));
}

// A refused NEWNEWS leads to XHDR Message-Id over the group's low-high range; a refused XHDR leads
// to LISTGROUP; a refused LISTGROUP leads to STAT on every number from low to high.
TEST(PullDialogue, FallsBackToXhdrThenListgroupThenAStatWalk) {
  PullSettings s;
  s.articleStamp = Stamp();
  {
    ScriptSink sink;
    sink.groups = {"comp.a"};
    PullDialogue d(s, sink);
    const Lines sent = Drive(d, {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n",
                                 "211 2 4 5 comp.a\r\n", "502 no newnews\r\n",
                                 "221 xhdr\r\n4 <a@x>\r\n5 <b@x>\r\n.\r\n",
                                 "430 gone\r\n", "220 5 <b@x>\r\n\r\n.\r\n", "205 bye\r\n"});
    // The 430 for a@x skips that article; b@x then arrives with an empty data part.
    EXPECT_EQ(sent, (Lines{"MODE READER\r\n", "LIST\r\n", "GROUP comp.a\r\n",
                           "NEWNEWS comp.a 261215 140322 GMT\r\n", "XHDR Message-Id 4-5\r\n",
                           "ARTICLE <a@x>\r\n", "ARTICLE <b@x>\r\n", "QUIT\r\n"}));
    EXPECT_EQ(sink.stored, (Lines{""}));  // an empty data part ends without a wait
  }
  {
    ScriptSink sink;
    sink.groups = {"comp.a"};
    PullDialogue d(s, sink);
    const Lines sent = Drive(d, {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n",
                                 "211 3 1 3 comp.a\r\n", "500 what\r\n", "500 what\r\n",
                                 "500 what\r\n", "423 no such number\r\n",
                                 "223 2 <c@x> ok\r\n", "220 2 <c@x>\r\nX: y\r\n.\r\n",
                                 "503 broken\r\n", "205 bye\r\n"});
    // A 423 for number 1 moves the walk on to 2; the 503 answering STAT 3 stops the walk, and QUIT
    // follows.
    EXPECT_EQ(sent, (Lines{"MODE READER\r\n", "LIST\r\n", "GROUP comp.a\r\n",
                           "NEWNEWS comp.a 261215 140322 GMT\r\n", "XHDR Message-Id 1-3\r\n",
                           "LISTGROUP\r\n", "STAT 1\r\n", "STAT 2\r\n", "ARTICLE 2\r\n", "STAT 3\r\n",
                           "QUIT\r\n"}));
    EXPECT_EQ(sink.stored, (Lines{"X: y"}));
    // A STAT failure that is not 4xx ends the article phase; the run still counts as complete.
    EXPECT_TRUE(d.Complete());
    // The walk was cut short by the 503, so no mark is written for the group.
    EXPECT_TRUE(sink.walked.empty());
  }
}

// A reader account without the NEWNEWS right (stock INN: "480 NEWNEWS command disabled by
// administrator") is no login failure: every refusal of NEWNEWS falls back to XHDR.
TEST(PullDialogue, EveryRefusalOfNewnewsFallsBackToXhdr) {
  PullSettings s;
  s.articleStamp = Stamp();
  // Each refusal is followed by XHDR over 7-7 and the article is fetched; no login failure is
  // notified.
  for (const char* refusal : {"480 NEWNEWS command disabled by administrator\r\n", "500 what\r\n",
                              "501 syntax\r\n", "502 no permission\r\n", "503 not now\r\n"}) {
    SCOPED_TRACE(refusal);
    ScriptSink sink;
    sink.groups = {"comp.a"};
    PullDialogue d(s, sink);
    const Lines sent = Drive(d, {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n",
                                 "211 1 7 7 comp.a\r\n", refusal, "221 xhdr\r\n7 <g@x>\r\n.\r\n",
                                 "220 7 <g@x>\r\nX: 7\r\n.\r\n", "205 bye\r\n"});
    EXPECT_EQ(sent, (Lines{"MODE READER\r\n", "LIST\r\n", "GROUP comp.a\r\n",
                           "NEWNEWS comp.a 261215 140322 GMT\r\n", "XHDR Message-Id 7-7\r\n",
                           "ARTICLE <g@x>\r\n", "QUIT\r\n"}));
    EXPECT_EQ(sink.stored, (Lines{"X: 7"}));
    EXPECT_TRUE(sink.notified.empty());
    EXPECT_TRUE(d.Complete());
  }
}

// Each case stops the session at a different point. The test checks the last commands sent, the
// notifications, Broken, and the partial articles discarded; no case may count as complete, store
// an article or write a mark.
TEST(PullDialogue, RefusalsBreaksAndDropsLeaveTheRunIncomplete) {
  struct Case {
    const char* name;
    uint32_t flags;
    Lines inputs;
    Lines lastSent;  // the tail of what was sent
    std::vector<int> notified;
    bool broken;
    int discarded;
  };
  // start is the greeting, MODE READER and an empty LIST reply, so after() continues at the first
  // GROUP.
  const Lines start = {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n"};
  auto after = [&](Lines more) {
    Lines all = start;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A refused greeting ends at once, broken, with no QUIT. Refusals of later commands send QUIT
  // and are not broken. A login refusal, or a 480 to GROUP, notifies kNotifyLoginFailed. An empty
  // input is a timeout: it breaks the session with kNotifyConnectionTimeout and discards a
  // half-read article.
  const std::vector<Case> cases = {
      {"greeting refused", 0, {"502 go away\r\n"}, {}, {}, true, 0},
      {"user refused", feedflags::kLogin, {"200 hi\r\n", "482 no\r\n", "205 bye\r\n"},
       {"AUTHINFO USER \r\n", "QUIT\r\n"}, {kNotifyLoginFailed}, false, 0},
      {"password refused", feedflags::kLogin, {"200 hi\r\n", "381 more\r\n", "481 no\r\n", "205 bye\r\n"},
       {"AUTHINFO PASS \r\n", "QUIT\r\n"}, {kNotifyLoginFailed}, false, 0},
      {"mode refused", 0, {"200 hi\r\n", "502 no\r\n", "205 bye\r\n"}, {"MODE READER\r\n", "QUIT\r\n"}, {}, false, 0},
      {"list refused", 0, {"200 hi\r\n", "200 ok\r\n", "503 no\r\n", "205 bye\r\n"}, {"LIST\r\n", "QUIT\r\n"}, {}, false, 0},
      {"list drops", 0, {"200 hi\r\n", "200 ok\r\n", "215 list\r\ncomp.a 1 1 y\r\ncomp.", ""},
       {"LIST\r\n"}, {kNotifyConnectionTimeout}, true, 0},
      {"group wants a login", 0, after({"480 login first\r\n", "205 bye\r\n"}),
       {"GROUP comp.a\r\n", "QUIT\r\n"}, {kNotifyLoginFailed}, false, 0},
      {"article drops", 0, after({"211 1 1 1 comp.a\r\n", "211 n\r\n1\r\n.\r\n", "223 1 <a@x>\r\n",
                                  "220 1 <a@x>\r\nX: 1\r\n\r\nhalf", ""}),
       {"ARTICLE 1\r\n"}, {kNotifyConnectionTimeout}, true, 1},
      {"article never ends", 0, after({"211 1 1 1 comp.a\r\n", "211 n\r\n1\r\n.\r\n", "223 1 <a@x>\r\n",
                                       "220 1 <a@x>\r\nX: 1\r\n", ".x\r\n", ""}),
       {"ARTICLE 1\r\n"}, {kNotifyConnectionTimeout}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptSink sink;
    sink.groups = {"comp.a"};
    PullSettings s;
    s.flags = c.flags;
    PullDialogue d(s, sink);
    const Lines sent = Drive(d, c.inputs);
    ASSERT_GE(sent.size(), c.lastSent.size());
    EXPECT_EQ(Lines(sent.end() - static_cast<long>(c.lastSent.size()), sent.end()), c.lastSent);
    EXPECT_EQ(sink.notified, c.notified);
    EXPECT_EQ(d.Broken(), c.broken);
    EXPECT_FALSE(d.Complete());
    EXPECT_EQ(sink.discarded, c.discarded);
    EXPECT_TRUE(sink.stored.empty());
    EXPECT_TRUE(sink.walked.empty());
    // GroupListEnd is called only in the dropped-list case, once, after the timeout.
    EXPECT_EQ(sink.listEnds, std::string(c.name) == "list drops" ? 1 : 0);
  }
}

// A failed line or a failed merge skips the descriptions and the group walk; the run is neither
// complete nor walk-finished, yet the session ends normally with QUIT.
TEST(PullDialogue, AGroupListThatCannotBeSavedEndsTheRunUnfinished) {
  struct Case {
    const char* name;
    std::string lineFails;
    bool mergeFails;
  };
  const std::vector<Case> cases = {
      {"a line lost", "comp.a", false},  // the lines after it still come and are merged
      {"the merge fails", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptSink sink;
    sink.groups = {"comp.a"};
    sink.lineFails = c.lineFails;
    sink.mergeFails = c.mergeFails;
    PullSettings s;
    s.flags = feedflags::kGroupDescriptions;
    PullDialogue d(s, sink);
    const Lines sent = Drive(d, {"200 hi\r\n", "200 ok\r\n",
                                 "215 list\r\ncomp.a 1 1 y\r\ncomp.b 1 1 y\r\n.\r\n", "205 bye\r\n"});
    // No descriptions and no walk: straight to QUIT.
    EXPECT_EQ(sent, (Lines{"MODE READER\r\n", "LIST\r\n", "QUIT\r\n"}));
    // Both lines are handed on, even in the case where the first one fails.
    EXPECT_EQ(sink.listed.size(), 2u);
    EXPECT_EQ(sink.listEnds, 1);
    EXPECT_FALSE(d.Complete());
    EXPECT_FALSE(d.WalkFinished());
    EXPECT_FALSE(d.Broken());
    EXPECT_TRUE(std::any_of(sink.logged.begin(), sink.logged.end(), [](const std::string& l) {
      return l.find("group list could not be saved") != std::string::npos;
    }));
  }
}

// With a limit of 2, a full-article feed stops after two transfers and writes no mark. With
// kHeadersOnly the limit does not apply: HEAD replaces ARTICLE, all three are fetched, and the
// group is marked.
TEST(PullDialogue, ArticleLimitStopsTheRunButNotAHeaderOnlyFeed) {
  for (uint32_t headersOnly : {0u, feedflags::kHeadersOnly}) {
    SCOPED_TRACE(headersOnly);
    ScriptSink sink;
    sink.groups = {"comp.a"};
    PullSettings s;
    s.flags = feedflags::kArticleLimit | headersOnly;
    s.articleLimit = 2;
    PullDialogue d(s, sink);
    Lines inputs = {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n", "211 3 1 3 comp.a\r\n",
                    "211 n\r\n1\r\n2\r\n3\r\n.\r\n"};
    const int transfers = headersOnly ? 3 : 2;
    for (int n = 1; n <= transfers; ++n) {
      inputs.push_back("223 " + std::to_string(n) + " <" + std::to_string(n) + "@x>\r\n");
      inputs.push_back("221 head\r\nX: 1\r\n.\r\n");
    }
    inputs.push_back("205 bye\r\n");
    const Lines sent = Drive(d, inputs);
    // sent[5] is the first fetch, after MODE READER, LIST, GROUP, LISTGROUP and STAT 1.
    EXPECT_EQ(sent[5], headersOnly ? "HEAD 1\r\n" : "ARTICLE 1\r\n");
    EXPECT_EQ(sink.stored.size(), static_cast<size_t>(transfers));
    EXPECT_EQ(sent.back(), "QUIT\r\n");
    EXPECT_TRUE(d.Complete());  // the limit is the administrator's own cap
    EXPECT_EQ(sink.walked.size(), headersOnly ? 1u : 0u);
  }
}

// A mark of 2 skips numbers up to 2. A mark equal to the group's high sends no LISTGROUP at all. A
// mark above the high is taken as renumbering, and the group is walked from low again. The known
// k@x is never fetched, and every case ends with the mark at 3.
TEST(PullDialogue, HighWaterMarkSkipsWhatACompleteRunWalked) {
  struct Case {
    int32_t mark;
    Lines inputs;   // after the GROUP reply "211 3 1 3 comp.a"
    Lines sentTail;
  };
  const std::vector<Case> cases = {
      {2, {"211 n\r\n1\r\n2\r\n3\r\n.\r\n", "223 3 <c@x>\r\n", "220 3\r\nX: 1\r\n.\r\n", "205 bye\r\n"},
       {"LISTGROUP\r\n", "STAT 3\r\n", "ARTICLE 3\r\n", "QUIT\r\n"}},
      // Walked up to high already: nothing is asked in the group.
      {3, {"205 bye\r\n"}, {"GROUP comp.a\r\n", "QUIT\r\n"}},
      // The peer's high fell below the mark: renumbered, walked from low again.
      {10, {"211 n\r\n1\r\n3\r\n.\r\n", "223 1 <a@x>\r\n", "220 1\r\nX: 1\r\n.\r\n",
            "223 3 <k@x>\r\n", "205 bye\r\n"},
       {"LISTGROUP\r\n", "STAT 1\r\n", "ARTICLE 1\r\n", "STAT 3\r\n", "QUIT\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    ScriptSink sink;
    sink.groups = {"comp.a"};
    sink.marks["comp.a"] = c.mark;
    sink.known = {"k@x"};
    PullDialogue d({}, sink);
    Lines inputs = {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n", "211 3 1 3 comp.a\r\n"};
    inputs.insert(inputs.end(), c.inputs.begin(), c.inputs.end());
    const Lines sent = Drive(d, inputs);
    ASSERT_GE(sent.size(), c.sentTail.size());
    EXPECT_EQ(Lines(sent.end() - static_cast<long>(c.sentTail.size()), sent.end()), c.sentTail);
    EXPECT_EQ(sink.walked["comp.a"], 3);
  }
}

// An article that could not be stored leaves the run incomplete (the stamps stay) and its group's
// mark before it: by number the walk counts up to the number before the first failure, by
// message-id it does not count at all; groups without a failure count as walked.
TEST(PullDialogue, AStoreFailureKeepsTheMarkBeforeTheArticle) {
  // These article replies carry no message-id in their status line; the sink matches a failure by
  // body text alone.
  const std::string article2 = "220 2\r\nX: 2\r\n.\r\n", article3 = "220 3\r\nX: 3\r\n.\r\n";
  struct Case {
    const char* name;
    bool byStamp;
    Lines inputs;  // after the GROUP reply "211 3 1 3 comp.a"
    std::map<std::string, int32_t> walked;
  } cases[] = {
      {"by number", false,
       {"211 n\r\n1\r\n2\r\n3\r\n.\r\n", "223 1 <a@x>\r\n", "223 2 <b@x>\r\n", article2,
        "223 3 <c@x>\r\n", article3, "211 1 1 1 comp.b\r\n", "211 n\r\n1\r\n.\r\n",
        "223 1 <d@x>\r\n", "220 1\r\nX: d\r\n.\r\n", "205 bye\r\n"},
       {{"comp.a", 1}, {"comp.b", 1}}},
      {"by message-id", true,
       {"230 new\r\n<b@x>\r\n<c@x>\r\n.\r\n", article2, article3, "211 1 1 1 comp.b\r\n",
        "230 new\r\n<d@x>\r\n.\r\n", "220 1\r\nX: d\r\n.\r\n", "205 bye\r\n"},
       {{"comp.b", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptSink sink;
    sink.groups = {"comp.a", "comp.b"};
    sink.known = {"a@x"};
    sink.failing = {"X: 2"};  // the disk is full for article 2 only
    PullSettings s;
    // Only the by-message-id case has stamps, so it uses NEWGROUPS and NEWNEWS instead of LIST and
    // LISTGROUP.
    if (c.byStamp) s.groupStamp = s.articleStamp = Stamp();
    PullDialogue d(s, sink);
    Lines inputs = {"200 hi\r\n", "200 ok\r\n", c.byStamp ? "231 new\r\n.\r\n" : "215 list\r\n.\r\n",
                    "211 3 1 3 comp.a\r\n"};
    inputs.insert(inputs.end(), c.inputs.begin(), c.inputs.end());
    Drive(d, inputs);
    EXPECT_EQ(sink.stored, (Lines{"X: 3", "X: d"}));  // the run goes on after the failure
    EXPECT_EQ(sink.walked, c.walked);
    EXPECT_FALSE(d.Complete());
    // WalkFinished holds although Complete does not: every group was visited, and only a store
    // failed.
    EXPECT_TRUE(d.WalkFinished());
    EXPECT_FALSE(d.Broken());
  }
}

// A peer's line past the limit ends the run at once, broken and incomplete, wherever it comes:
// a status line, or a line of the group list.
TEST(PullDialogue, AnOverLongLineEndsTheRun) {
  // The line is fed in two parts; the first part alone must leave the session running, and the
  // second crosses the limit.
  const std::string endless(LineSplitter::kMaxLine + 10, 'x');
  for (const Lines& before : {Lines{"200 hi\r\n"}, Lines{"200 hi\r\n", "200 ok\r\n", "215 list\r\n"}}) {
    ScriptSink sink;
    PullDialogue d({}, sink);
    PullDialogue::Step step = d.Start();
    for (const std::string& in : before) step = d.OnData(in);
    ASSERT_FALSE(step.finished);
    step = d.OnData(endless.substr(0, 40000));
    ASSERT_FALSE(step.finished);
    step = d.OnData(endless.substr(40000));
    EXPECT_TRUE(step.finished);
    EXPECT_TRUE(step.command.empty());  // no QUIT to a broken peer
    EXPECT_TRUE(d.Broken());
    EXPECT_FALSE(d.Complete());
    EXPECT_TRUE(sink.listed.empty());
  }
}

// Descriptions are asked for with LIST NEWSGROUPS after a list with at least one line. Name and
// text are split at the first run of spaces or tabs, which is dropped, and a line with no text is
// skipped. The reply is split across inputs before its last line.
TEST(PullDialogue, DescriptionsFollowANonEmptyGroupList) {
  ScriptSink sink;
  PullSettings s;
  s.flags = feedflags::kGroupDescriptions;
  PullDialogue d(s, sink);
  const Lines sent = Drive(d, {"200 hi\r\n", "200 ok\r\n", "215 list\r\ncomp.a 1 1 y\r\n.\r\n",
                               "215 descriptions\r\ncomp.a\tThe A group\r\ncomp.b  \t spaced\r\n",
                               "comp.c\r\n.\r\n", "205 bye\r\n"});
  EXPECT_EQ(sent, (Lines{"MODE READER\r\n", "LIST\r\n", "LIST NEWSGROUPS\r\n", "QUIT\r\n"}));
  EXPECT_EQ(sink.described, (Lines{"comp.a=The A group", "comp.b=spaced"}));
  EXPECT_TRUE(d.Complete());
}

// Another server's list may come out of number order (and repeat a number): every listed number
// is tried once, ascending, and the mark never passes one that was not tried.
TEST(PullDialogue, AListOutOfOrderIsWalkedAsASet) {
  struct Case {
    const char* name;
    std::string list;
    std::set<std::string> failing;
    int32_t walked;
  } cases[] = {
      {"swapped", "1\r\n2\r\n4\r\n3\r\n5\r\n", {}, 5},
      {"reversed with a repeat", "5\r\n4\r\n3\r\n3\r\n2\r\n1\r\n", {}, 5},
      {"a failure after a later number", "1\r\n4\r\n2\r\n3\r\n5\r\n", {"X: 3"}, 2},
  };
  // The numbers are tried as a sorted set, so each of 1 to 5 appears once in sent, in order; with
  // article 3 failing, the mark stops at 2 even though 4 was listed before 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptSink sink;
    sink.groups = {"comp.a"};
    sink.failing = c.failing;
    PullDialogue d({}, sink);
    Lines inputs = {"200 hi\r\n", "200 ok\r\n", "215 list\r\n.\r\n", "211 5 1 5 comp.a\r\n",
                    "211 n\r\n" + c.list + ".\r\n"};
    Lines expected = {"MODE READER\r\n", "LIST\r\n", "GROUP comp.a\r\n", "LISTGROUP\r\n"};
    for (int n = 1; n <= 5; ++n) {
      const std::string number = std::to_string(n);
      inputs.push_back("223 " + number + " <" + number + "@x>\r\n");
      inputs.push_back("220 " + number + "\r\nX: " + number + "\r\n.\r\n");
      expected.push_back("STAT " + number + "\r\n");
      expected.push_back("ARTICLE " + number + "\r\n");
    }
    inputs.push_back("205 bye\r\n");
    expected.push_back("QUIT\r\n");
    EXPECT_EQ(Drive(d, inputs), expected);
    EXPECT_EQ(sink.stored.size(), 5 - c.failing.size());
    EXPECT_EQ(sink.walked["comp.a"], c.walked);
  }
}

}  // namespace
}  // namespace bvk
