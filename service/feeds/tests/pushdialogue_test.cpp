#include "service/feeds/pushdialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

constexpr uint32_t kIhaveFeed = feedflags::kPush | feedflags::kIhave;
constexpr uint32_t kPostFeed = feedflags::kPush;

// Plays the peer's replies ("" for a silent or closed peer) against the dialogue and writes down
// what it sent: commands as they are, an article as "<data a>".
struct Script {
  uint32_t flags;
  std::vector<std::string> articles;
  std::vector<std::string> replies;
  std::string sent;
  bool complete;
  bool broken;
};

void Play(const Script& s) {
  FeedRecord feed;
  feed.flags = s.flags;
  feed.login = "user";
  feed.password = "secret";
  size_t next = 0;
  PushDialogue d(feed, [&](PushArticle& out) {
    if (next == s.articles.size()) return false;
    out.messageId = s.articles[next];
    out.path = "/news/" + s.articles[next++];
    return true;
  });
  std::string sent;
  for (const std::string& reply : s.replies) {
    PushDialogue::Step step = reply.empty() ? d.OnBroken() : d.OnReply(reply + "\r\n");
    if (step.action == PushDialogue::Action::kFinish) break;
    sent += step.action == PushDialogue::Action::kSend ? step.command : "<data " + d.Current().messageId + ">";
  }
  EXPECT_EQ(sent, s.sent);
  EXPECT_EQ(d.Complete(), s.complete) << s.sent;
  EXPECT_EQ(d.Broken(), s.broken) << s.sent;
}

TEST(PushDialogue, Sessions) {
  const Script scripts[] = {
      // IHAVE feed: offer by id, 335 sends, 435 passes over, the walk's end is complete.
      {kIhaveFeed, {"a@x", "b@x", "c@x"},
       {"200 hi", "200 ok", "335 send", "235 thanks", "435 have it", "335 send", "437 bad", "205 bye"},
       "MODE SERVER\r\nIHAVE <a@x>\r\n<data a@x>IHAVE <b@x>\r\nIHAVE <c@x>\r\n<data c@x>QUIT\r\n", true,
       false},
      // POST feed: 340 sends, 240 and 441 go on.
      {kPostFeed, {"a@x", "b@x"},
       {"201 hi", "200 ok", "340 go", "240 posted", "340 go", "441 refused", "205 bye"},
       "MODE SERVER\r\nPOST\r\n<data a@x>POST\r\n<data b@x>QUIT\r\n", true, false},
      // A refused MODE SERVER: a POST feed asks for the reader server next ...
      {kPostFeed, {"a@x"}, {"200 hi", "501 no", "200 reader", "340 go", "240 ok", "205 bye"},
       "MODE SERVER\r\nMODE READER\r\nPOST\r\n<data a@x>QUIT\r\n", true, false},
      // ... and ends when that is refused too; an IHAVE feed offers without a mode.
      {kPostFeed, {"a@x"}, {"200 hi", "501 no", "502 no", "205 bye"},
       "MODE SERVER\r\nMODE READER\r\nQUIT\r\n", false, false},
      {kIhaveFeed, {"a@x"}, {"200 hi", "501 no", "335 go", "235 ok", "205 bye"},
       "MODE SERVER\r\nIHAVE <a@x>\r\n<data a@x>QUIT\r\n", true, false},
      {kIhaveFeed | feedflags::kModeReader, {}, {"200 hi", "200 ok", "205 bye"}, "MODE READER\r\nQUIT\r\n",
       true, false},
      // Login: USER, PASS, then the mode. A refused USER quits, a refused PASS just ends.
      {kIhaveFeed | feedflags::kLogin, {}, {"200 hi", "381 more", "281 ok", "200 ok", "205 bye"},
       "AUTHINFO USER user\r\nAUTHINFO PASS secret\r\nMODE SERVER\r\nQUIT\r\n", true, false},
      {kIhaveFeed | feedflags::kLogin, {"a@x"}, {"200 hi", "502 no", "205 bye"},
       "AUTHINFO USER user\r\nQUIT\r\n", false, false},
      {kIhaveFeed | feedflags::kLogin, {"a@x"}, {"200 hi", "381 more", "481 no"},
       "AUTHINFO USER user\r\nAUTHINFO PASS secret\r\n", false, false},
      // A refused greeting ends at once.
      {kIhaveFeed, {"a@x"}, {"400 go away"}, "", false, true},
      // "Try again later", "authentication required" and a failure after the data stop the walk.
      {kIhaveFeed, {"a@x", "b@x"}, {"200 hi", "200 ok", "436 later", "205 bye"},
       "MODE SERVER\r\nIHAVE <a@x>\r\nQUIT\r\n", false, false},
      {kPostFeed, {"a@x"}, {"200 hi", "200 ok", "480 auth", "205 bye"}, "MODE SERVER\r\nPOST\r\nQUIT\r\n",
       false, false},
      {kIhaveFeed, {"a@x", "b@x"}, {"200 hi", "200 ok", "335 go", "436 failed", "205 bye"},
       "MODE SERVER\r\nIHAVE <a@x>\r\n<data a@x>QUIT\r\n", false, false},
      // A peer that goes silent or drops during the data: broken, nothing complete.
      {kIhaveFeed, {"a@x", "b@x"}, {"200 hi", "200 ok", "335 go", ""},
       "MODE SERVER\r\nIHAVE <a@x>\r\n<data a@x>", false, true},
      // No reply to QUIT: the walk was over, the run stays complete.
      {kIhaveFeed, {}, {"200 hi", "200 ok", ""}, "MODE SERVER\r\nQUIT\r\n", true, false},
  };
  for (const Script& s : scripts) Play(s);
}

TEST(PushDialogue, ModeReaderFallbackLivesInTheRunsCopy) {
  FeedRecord feed;
  feed.flags = kPostFeed;
  PushDialogue d(feed, nullptr);
  d.OnReply("200 hi\r\n");
  EXPECT_EQ(d.OnReply("500 what\r\n").command, "MODE READER\r\n");
  EXPECT_TRUE(feed.flags & feedflags::kModeReader);
}

}  // namespace
}  // namespace bvk
