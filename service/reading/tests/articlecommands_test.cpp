#include "service/reading/articlecommands.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/expiry.h"
#include "service/store/groupcache.h"
#include "service/store/tests/news_root.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

constexpr std::time_t kNow = 1710072000;
constexpr int64_t kDay = 86400;
const std::string kGroup = "alt.read";

// A reader's session beside the expiry of its group: articles 1 and 2 are aged, 3 is young.
class ReadingBesideExpiry : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s = NewsRootSettings(root_, "news.test");
    s.ExpirationTime = 5;
    ReplaceSettings(s);
    SetNowForTesting(kNow);
    ClearGroupCache();
    AddArticle(1, 10 * kDay);
    AddArticle(2, 10 * kDay);
    AddArticle(3, kDay);
    GroupRecord r;
    r.name = kGroup;
    r.flags = groupflags::kNewsgroup;
    RebuildGroupIndex(kGroup, r);
    CatalogStoreGroup(r, false);
    session_.state = sessionstate::kReady;
  }
  void TearDown() override {
    SetExpiryDeletionHook({});
    SetBodyFetcher({});
    SetNowForTesting(0);
    ClearGroupCache();
    ReplaceSettings(ServiceSettings{});
  }

  static std::string Id(int number) { return "a" + std::to_string(number) + "@read"; }
  std::string Path(int number) {
    return JoinPath(GroupDirectoryPath(kGroup), ArticleFileName(number));
  }
  void AddArticle(int number, int64_t age) {
    MakeDirectories(GroupDirectoryPath(kGroup));
    ASSERT_TRUE(WriteFileAtomic(Path(number), "From: a@b\r\nDate: x\r\nNewsgroups: " + kGroup +
                                                  "\r\nSubject: s\r\nMessage-ID: <" + Id(number) +
                                                  ">\r\n\r\nbody\r\n"));
    timeval times[2] = {{kNow - age, 0}, {kNow - age, 0}};
    ASSERT_EQ(::utimes(Path(number).c_str(), times), 0);
    IndexRecord r;
    r.messageId = Id(number);
    r.group = kGroup;
    r.fileName = ArticleFileName(number);
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
  }
  // The status line of the command's answer.
  std::string Reply(Answer (*command)(Session&, std::string_view), const std::string& text) {
    Answer answer = command(session_, text);
    if (answer.kind() == AnswerKind::kLater) {
      LaterWait wait = answer.TakeWait();
      const std::atomic<bool> stop{false};
      if (wait.work) wait.work(stop);
      answer = answer.TakeLaterAnswer()(session_);
    }
    const std::string reply = answer.reply();
    return reply.substr(0, reply.find("\r\n"));
  }

  bvk::testing::TestRoot root_;
  Session session_;
};

// After GROUP the expiry removes articles 1 and 2: asked for while the expiry deletes their
// files, and after it, they are numbers and ids that are not there (never 500); the young one is
// sent. What reads an article's record alone (STAT) agrees.
TEST_F(ReadingBesideExpiry, AnArticleExpiredSinceGroupIsNotThere) {
  ASSERT_EQ(Reply(GroupCommand, "GROUP " + kGroup), "211 3 1 3 " + kGroup);
  std::vector<std::string> during;
  SetExpiryDeletionHook([&](const std::string& path) {
    if (path != Path(1)) return;
    for (const std::string command : {"ARTICLE 1", "STAT 1", "ARTICLE 2", "STAT 2"}) {
      during.push_back(Reply(command[0] == 'A' ? ArticleCommand : StatCommand, command));
    }
    during.push_back(Reply(HeadCommand, "HEAD <" + Id(1) + ">"));
    during.push_back(Reply(BodyCommand, "BODY <" + Id(2) + ">"));
  });
  const ExpiryRun run = UpdateArticleDatabase();
  EXPECT_EQ(run.deleted, 2);
  const std::vector<std::string> notThere = {
      "423 No such article number is in the group", "423 No such article number is in the group",
      "423 No such article number is in the group", "423 No such article number is in the group",
      "430 No such article found", "430 No such article found"};
  EXPECT_EQ(during, notThere);
  EXPECT_EQ(Reply(ArticleCommand, "ARTICLE 1"), "423 No such article number is in the group");
  EXPECT_EQ(Reply(HeadCommand, "HEAD 2"), "423 No such article number is in the group");
  EXPECT_EQ(Reply(ArticleCommand, "ARTICLE <" + Id(1) + ">"), "430 No such article found");
  EXPECT_EQ(Reply(ArticleCommand, "ARTICLE 3"),
            "220 3 <" + Id(3) + "> article retrieved - head and body follow");
}

// The record found, the expiry then takes record and file away before the file is opened (here
// while the body of a header-only article is fetched): not there either.
TEST_F(ReadingBesideExpiry, AFileGoneWithItsRecordAfterTheLookupIsNotThere) {
  std::vector<ArticleRecord> list;
  ASSERT_TRUE(ReadArticleRecords(kGroup, list));
  for (ArticleRecord& r : list) r.body = 0;  // header only: ARTICLE fetches the body first
  std::string bytes;
  for (const ArticleRecord& r : list) {
    const auto enc = EncodeArticleRecord(r);
    bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
  }
  ASSERT_TRUE(WriteFileAtomic(GroupDatPath(kGroup), bytes));
  SetBodyFetcher([](const std::string&, const std::string&, const std::atomic<bool>&) {
    UpdateArticleDatabase();
    return false;
  });
  ASSERT_EQ(Reply(GroupCommand, "GROUP " + kGroup), "211 3 1 3 " + kGroup);
  EXPECT_EQ(Reply(ArticleCommand, "ARTICLE 1"), "423 No such article number is in the group");
  EXPECT_EQ(Reply(BodyCommand, "BODY <" + Id(2) + ">"), "430 No such article found");
  EXPECT_EQ(Reply(ArticleCommand, "ARTICLE 3"),
            "220 3 <" + Id(3) + "> article retrieved - head and body follow");
}

// A file removed behind the server's back while its record stays listed is a failure to read
// it, as before: STAT still finds the article, the commands that open the file answer 500.
TEST_F(ReadingBesideExpiry, AFileGoneWhileItsRecordStaysIsAFailure) {
  ASSERT_EQ(Reply(GroupCommand, "GROUP " + kGroup), "211 3 1 3 " + kGroup);
  ASSERT_EQ(::unlink(Path(3).c_str()), 0);
  EXPECT_EQ(Reply(StatCommand, "STAT 3"), "223 3 <" + Id(3) + "> article retrieved - request text separately");
  EXPECT_EQ(Reply(ArticleCommand, "ARTICLE 3"), "500 General failure on server (2)");
  EXPECT_EQ(Reply(HeadCommand, "HEAD <" + Id(3) + ">"), "500 General failure on server (2)");
}

}  // namespace
}  // namespace bvk
