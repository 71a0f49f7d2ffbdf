/*
 * Drives CheckDialogue, a text-in, text-out news check session, through scripted server replies
 * and checks each command it sends back, then what it leaves in the article cache and the headline
 * list. The fixture builds the request, cache and headlines. Play feeds each server piece to
 * OnData and compares the returned text, which is empty where nothing should be sent yet. The
 * scripts cover pieces split across reads, cached and refused ids, a refusal at each step, a
 * dropped connection through OnNoData and over-long lines. Afterwards the tests read Ended,
 * SinceMayMove and Added.
 */
#include "notifier/checkdialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_root.h"

namespace bvk::tide {
namespace {

// One script step: the server text handed to OnData, and the exact text OnData must return, which
// is empty when the dialogue waits for more.
struct Exchange {
  std::string server;  // what arrives
  std::string client;  // what the dialogue sends after it
};

class CheckDialogueTest : public ::testing::Test {
 protected:
  // The cache lives below the test root, and Prepare must succeed before any test stores an
  // article in it.
  CheckDialogueTest() : cache_(root_.Under("/cache")) { EXPECT_TRUE(cache_.Prepare()); }

  // An empty login gives a session without AUTHINFO; the date and time set here come back in the
  // NEWNEWS line, as kNewnews shows.
  CheckRequest Request(const std::string& login = "") {
    CheckRequest r;
    r.groups = "alt.test";
    r.loginName = login;
    r.password = "pw";
    r.date = "981214";
    r.time = "130500";
    return r;
  }

  // Plays a script; every step's sent text must match.
  void Play(CheckDialogue& d, const std::vector<Exchange>& script) {
    for (size_t i = 0; i < script.size(); ++i)
      EXPECT_EQ(d.OnData(script[i].server), script[i].client) << "step " << i << ": " << script[i].server;
  }

  testing::TestRoot root_;
  ArticleCache cache_;
  Headlines headlines_;
};

const std::string kNewnews = "NEWNEWS alt.test 981214 130500 GMT\r\n";

// The shared start without a login is greeting, DATE, MODE READER, GROUP, then NEWNEWS built from
// the request's date and time; the refusal table shows the same NEWNEWS after a 111 reply of "x".
std::vector<Exchange> Opening() {
  return {{"200 news ready\r\n", "DATE\r\n"},
          {"111 19981214130500\r\n", "MODE READER\r\n"},
          {"200 reader\r\n", "GROUP alt.test\r\n"},
          {"211 2 1 2 alt.test\r\n", kNewnews}};
}

TEST_F(CheckDialogueTest, TwoNewArticlesGiveTwoHeadlinesAndMoveTheDate) {
  CheckDialogue d(Request(), cache_, headlines_);
  std::vector<Exchange> script = Opening();
  // The list arrives in pieces, one of them split inside an id.
  script.push_back({"230 list follows\r\n<a@x>\r\n  <b", ""});
  script.push_back({"@x>\r\n", ""});
  // Only the list's terminating dot starts the fetches, one ARTICLE at a time, in list order.
  script.push_back({".\r\n", "ARTICLE <a@x>\r\n"});
  // The stored file drops the status line, the dot line and the last CRLF, as the checks below
  // show; the next ARTICLE goes out as soon as this article is complete.
  script.push_back({"220 0 <a@x> article\r\nPath: p\r\nSubject: First\r\n\r\nbody\r\n.\r\n", "ARTICLE <b@x>\r\n"});
  // The terminator split over pieces; the status line and the article in one piece.
  script.push_back({"220 0 <b@x>\r\nSubject: Second\r\n\r\nline\r\n.", ""});
  // The terminator is whole only with this CRLF, and with no ids left QUIT follows at once.
  script.push_back({"\r\n", "QUIT\r\n"});
  script.push_back({"205 bye\r\n", ""});
  Play(d, script);
  EXPECT_TRUE(d.Ended());
  // After a full run the date may move on; every refusal case and the dropped transfer below leave
  // it unmoved.
  EXPECT_TRUE(d.SinceMayMove());
  EXPECT_EQ(d.Added(), 2);
  EXPECT_EQ(headlines_.Buffer(), "First  ***  Second");
  EXPECT_EQ(ReadWholeFile(cache_.PathOf("a@x")).value_or(""), "Path: p\r\nSubject: First\r\n\r\nbody");
  EXPECT_EQ(ReadWholeFile(cache_.PathOf("b@x")).value_or(""), "Subject: Second\r\n\r\nline");
}

TEST_F(CheckDialogueTest, CachedArticlesAreNotFetchedAgain) {
  ASSERT_TRUE(cache_.Begin("a@x") && cache_.Append("Subject: old\r\n") && cache_.Commit());
  CheckDialogue d(Request(), cache_, headlines_);
  std::vector<Exchange> script = Opening();
  // The cached id is skipped and the line without an id is ignored, so nothing is fetched and QUIT
  // follows the list at once.
  script.push_back({"230 list\r\n<a@x>\r\nno id on this line\r\n.\r\n", "QUIT\r\n"});
  script.push_back({"205\r\n", ""});
  Play(d, script);
  EXPECT_EQ(d.Added(), 0);
  EXPECT_TRUE(headlines_.Empty());
  EXPECT_TRUE(d.SinceMayMove());
}

TEST_F(CheckDialogueTest, RefusedAndSubjectlessArticlesLeaveNoFile) {
  CheckDialogue d(Request(), cache_, headlines_);
  std::vector<Exchange> script = Opening();
  script.push_back({"230\r\n<gone@x>\r\n<nosubject@x>\r\n.\r\n", "ARTICLE <gone@x>\r\n"});
  // A 430 refusal moves on to the next id and stores nothing.
  script.push_back({"430 no such article\r\n", "ARTICLE <nosubject@x>\r\n"});
  // The only Subject line comes after the blank line, in the body, so there is no headline and no
  // file.
  script.push_back({"220 0 <nosubject@x>\r\nFrom: a\r\n\r\nSubject: in the body\r\n.\r\n", "QUIT\r\n"});
  Play(d, script);
  EXPECT_FALSE(cache_.Has("gone@x"));
  EXPECT_FALSE(cache_.Has("nosubject@x"));
  EXPECT_EQ(d.Added(), 0);
  EXPECT_TRUE(cache_.List().empty());
}

TEST_F(CheckDialogueTest, RefusalsEndTheSessionWithQuitOnlyWithALogin) {
  struct Case {
    const char* name;
    std::string login;
    std::vector<Exchange> script;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"greeting refused", "", {{"502 go away\r\n", ""}}, true},
      {"greeting refused with login", "bob", {{"400 busy\r\n", ""}}, true},
      {"DATE refused without login", "", {{"200 ok\r\n", "DATE\r\n"}, {"500 what\r\n", ""}}, true},
      {"DATE refused with login", "bob",
       {{"200 ok\r\n", "AUTHINFO USER bob\r\n"}, {"381 more\r\n", "AUTHINFO PASS pw\r\n"},
        {"281 ok\r\n", "DATE\r\n"}, {"500 what\r\n", "QUIT\r\n"}, {"205\r\n", ""}}, true},
      {"AUTHINFO USER refused", "bob", {{"200 ok\r\n", "AUTHINFO USER bob\r\n"}, {"502 no\r\n", "QUIT\r\n"}}, false},
      {"password refused", "bob",
       {{"201 ok\r\n", "AUTHINFO USER bob\r\n"}, {"381 more\r\n", "AUTHINFO PASS pw\r\n"}, {"481 no\r\n", "QUIT\r\n"}},
       false},
      {"GROUP refused", "",
       {{"200 ok\r\n", "DATE\r\n"}, {"111 x\r\n", "MODE READER\r\n"}, {"200 r\r\n", "GROUP alt.test\r\n"},
        {"411 no such group\r\n", "QUIT\r\n"}}, false},
      // innd's main port: reader commands only after MODE READER, which the check then sends.
      {"DATE needs MODE READER first", "",
       {{"200 ok\r\n", "DATE\r\n"}, {"401 MODE-READER\r\n", "MODE READER\r\n"}, {"200 r\r\n", "GROUP alt.test\r\n"},
        {"411 no such group\r\n", "QUIT\r\n"}}, false},
      {"NEWNEWS refused", "",
       {{"200 ok\r\n", "DATE\r\n"}, {"111 x\r\n", "MODE READER\r\n"}, {"200 r\r\n", "GROUP alt.test\r\n"},
        {"211 g\r\n", kNewnews}, {"502 no\r\n", "QUIT\r\n"}}, false},
  };
  // Each case gets a fresh Headlines but shares the cache. In the table Ended is false exactly
  // where QUIT was sent and no reply to it followed, and true where the session closed without
  // QUIT or QUIT was answered.
  for (const Case& c : cases) {
    Headlines h;
    CheckDialogue d(Request(c.login), cache_, h);
    SCOPED_TRACE(c.name);
    Play(d, c.script);
    EXPECT_EQ(d.Ended(), c.ended);
    // No refusal, at any step, lets the date move.
    EXPECT_FALSE(d.SinceMayMove());
  }
}

TEST_F(CheckDialogueTest, ADroppedTransferLeavesNoFileAndTheDateUnmoved) {
  CheckDialogue d(Request(), cache_, headlines_);
  std::vector<Exchange> script = Opening();
  script.push_back({"230\r\n<a@x>\r\n.\r\n", "ARTICLE <a@x>\r\n"});
  script.push_back({"220 0 <a@x>\r\nSubject: half\r\n\r\nsome of the bo", ""});
  Play(d, script);
  // OnNoData stands for the connection closing in the middle of the article body.
  d.OnNoData();
  EXPECT_TRUE(d.Ended());
  EXPECT_FALSE(d.SinceMayMove());
  EXPECT_FALSE(cache_.Has("a@x"));
  EXPECT_TRUE(ListDirectory(cache_.Dir()).empty());  // no partial file either
}

// A status or list line past the splitter's limit ends the session, however it arrives.
TEST_F(CheckDialogueTest, AnOverLongLineEndsTheSession) {
  for (bool inList : {false, true}) {
    CheckDialogue d(Request(), cache_, headlines_);
    std::vector<Exchange> script = Opening();
    if (inList) script.push_back({"230\r\n<a@x>\r\n", ""});
    Play(d, script);
    // Up to six pieces of 16384 bytes with no line break; each must return nothing, and one of
    // them must end the session.
    const std::string piece(16384, 'x');
    for (int i = 0; i < 6 && !d.Ended(); ++i) EXPECT_EQ(d.OnData(piece), "");
    EXPECT_TRUE(d.Ended());
    EXPECT_FALSE(d.SinceMayMove());
  }
}

TEST_F(CheckDialogueTest, AnEmptyArticleAndADottedLastLine) {
  CheckDialogue d(Request(), cache_, headlines_);
  std::vector<Exchange> script = Opening();
  script.push_back({"230\r\n<e@x>\r\n<d@x>\r\n.\r\n", "ARTICLE <e@x>\r\n"});
  script.push_back({"220 0 <e@x>\r\n.\r\n", "ARTICLE <d@x>\r\n"});
  // The dot-stuffed line stays doubled in the file; only the final dot line and its CRLF are
  // dropped.
  script.push_back({"220 0 <d@x>\r\nSubject: dots\r\n\r\n..\r\nRegards.\r\n.\r\n", "QUIT\r\n"});
  Play(d, script);
  EXPECT_FALSE(cache_.Has("e@x"));  // no Subject in an empty article
  EXPECT_EQ(ReadWholeFile(cache_.PathOf("d@x")).value_or(""), "Subject: dots\r\n\r\n..\r\nRegards.");
  EXPECT_EQ(headlines_.Buffer(), "dots");
}

}  // namespace
}  // namespace bvk::tide
