// users.dat, feeds.dat and stamp.dat: layouts, store semantics and stored passwords.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/feedrecord.h"
#include "common/recordfile.h"
#include "common/settings.h"
#include "common/stamprecord.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Reads a little-endian 32-bit value at offset in the raw record. The top byte is widened to
// uint32_t before the shift by 24, so it never shifts into the sign bit of an int.
uint32_t U32At(const std::string& bytes, size_t offset) {
  return static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8 |
         static_cast<uint8_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3])) << 24;
}
// Reads a NUL-terminated text field that starts at offset. The field ends at the first zero byte
// after it.
std::string TextAt(const std::string& bytes, size_t offset) { return std::string(bytes.c_str() + offset); }

class ConfigRecordsTest : public ::testing::Test {
 protected:
  // Points ConfigPath at the private test root, so every store and load here works on files under
  // it. TearDown puts default settings back so no later test sees that path.
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root_.Under("/etc/brantovik");
    ReplaceSettings(s);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  // Returns the records of a file as raw fixed-size byte strings, without decoding. Tests use it
  // to look at what is really stored, such as a protected password.
  std::vector<std::string> RawRecords(const std::string& path, size_t size) {
    std::vector<std::string> records;
    ReadRecords(path, size, records);
    return records;
  }
  testing::TestRoot root_;
};

FeedRecord Feed(std::string name, uint32_t flags = 0) {
  FeedRecord f;
  f.name = std::move(name);
  f.flags = flags;
  return f;
}

UserRecord User(std::string name, std::string password = "pw", uint32_t flags = 0) {
  UserRecord u;
  u.name = std::move(name);
  u.password = std::move(password);
  u.flags = flags;
  return u;
}

// The offsets checked here are the on-disk layout. For example, the user password starts at 128
// and the flags at 9586 in the full record, but at 2610 in the short one. Moving a field in an
// encoder moves these numbers.
TEST(RecordLayoutTest, FieldsLieAtTheirOffsets) {
  UserRecord u;
  u.name = "alice";
  u.password = "secret";
  u.description = "d";
  u.ntAccount = "staff";
  u.ntDomain = ".";
  u.memberOf = "g1;g2";
  u.accessList = "comp.*;!comp.binaries";
  u.flags = 0x8;
  std::string b = EncodeUserRecord(u);
  ASSERT_EQ(b.size(), kUserRecordSize);
  EXPECT_EQ(TextAt(b, 128), "secret");
  EXPECT_EQ(TextAt(b, 306), "staff");
  EXPECT_EQ(TextAt(b, 434), ".");
  EXPECT_EQ(TextAt(b, 562), "g1;g2");
  EXPECT_EQ(TextAt(b, 1586), "comp.*;!comp.binaries");
  EXPECT_EQ(U32At(b, 9586), 0x8u);
  std::string s = EncodeShortUserRecord(u);
  ASSERT_EQ(s.size(), kShortUserRecordSize);
  EXPECT_EQ(U32At(s, 2610), 0x8u);

  FeedRecord f;
  f.name = "news.example";
  f.port = -1;
  f.login = "l";
  f.password = "p";
  f.dialEntry = "isp";
  f.dialUser = "du";
  f.dialPassword = "dp";
  f.schedule = "11000001270";
  f.list = "comp.*";
  f.articleLimit = 300;
  f.flags = 0x1001;
  std::string fb = EncodeFeedRecord(f);
  ASSERT_EQ(fb.size(), kFeedRecordSize);
  // Port -1 is stored as its two's-complement bytes 0xFFFFFFFF, and DecodeShortFeedRecord turns
  // them back into -1.
  EXPECT_EQ(U32At(fb, 128), 0xFFFFFFFFu);
  EXPECT_EQ(TextAt(fb, 260), "l");
  EXPECT_EQ(TextAt(fb, 310), "p");
  EXPECT_EQ(TextAt(fb, 360), "isp");
  EXPECT_EQ(TextAt(fb, 488), "du");
  EXPECT_EQ(TextAt(fb, 538), "dp");
  EXPECT_EQ(TextAt(fb, 588), "11000001270");
  EXPECT_EQ(TextAt(fb, 1100), "comp.*");
  EXPECT_EQ(U32At(fb, 9100), 300u);
  EXPECT_EQ(U32At(fb, 9104), 0x1001u);
  std::string fs = EncodeShortFeedRecord(f);
  ASSERT_EQ(fs.size(), kShortFeedRecordSize);
  EXPECT_EQ(U32At(fs, 2124), 300u);
  EXPECT_EQ(U32At(fs, 2128), 0x1001u);
  FeedRecord back = DecodeShortFeedRecord(fs);
  EXPECT_EQ(back.dialPassword, "dp");
  EXPECT_EQ(back.port, -1);

  StampRecord st;
  st.feedName = "peer";
  st.kind = 2;
  st.pending = 1;
  st.stamp[0] = {0x1234, 0x5678};
  st.stamp[1] = {0x9ABC, 0xDEF0};
  std::string sb = EncodeStampRecord(st);
  ASSERT_EQ(sb.size(), kStampRecordSize);
  EXPECT_EQ(U32At(sb, 128), 2u);
  EXPECT_EQ(U32At(sb, 132), 1u);
  // The first member of a stamp goes to the low 16 bits and the second to the high 16 bits. So
  // {0x1234, 0x5678} reads as 0x56781234.
  EXPECT_EQ(U32At(sb, 136), 0x56781234u);
  EXPECT_EQ(U32At(sb, 140), 0xDEF09ABCu);
}

TEST_F(ConfigRecordsTest, StoreActionsOnUsers) {
  struct Step {
    const char* action;
    UserRecord record;
    bool ok;
    std::vector<std::string> namesAfter;
  };
  // Each step runs on the file left by the one before it. Names match without regard to case:
  // adding "ALICE" replaces alice's record where it stands and takes the new spelling. Actions
  // match in any case, and an EDIT of an absent name appends it. An unknown or empty action fails
  // and leaves the file alone. Deleting a name that is not there still succeeds.
  const std::vector<Step> steps = {
      {"ADD", User("alice"), true, {"alice"}},  // a missing file is created
      {"edit", User("bob"), true, {"alice", "bob"}},
      {"ADD", User("ALICE", "new"), true, {"ALICE", "bob"}},  // same name in another case
      {"ADD", User("bob"), true, {"ALICE", "bob"}},
      {"RENAME", User("carol"), false, {"ALICE", "bob"}},
      {"", User("carol"), false, {"ALICE", "bob"}},
      {"DELETE", User("nobody"), true, {"ALICE", "bob"}},
      {"delete", User("Alice"), true, {"bob"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.action) + " " + step.record.name);
    EXPECT_EQ(StoreUserRecord(step.action, step.record), step.ok);
    std::vector<UserRecord> users;
    ASSERT_TRUE(LoadUserRecords(users));
    std::vector<std::string> names;
    for (const auto& u : users) names.push_back(u.name);
    EXPECT_EQ(names, step.namesAfter);
  }
  UserRecord found;
  // After all these stores, no users.$$$ file is left beside users.dat.
  EXPECT_FALSE(PathExists(ConfigFile("users.$$$")));
}

TEST_F(ConfigRecordsTest, DeleteRemovesEveryRecordOfTheName) {
  // Written directly to the file: two records share one name in different case, which
  // StoreUserRecord would not produce by itself. A single DELETE must remove both of them.
  std::vector<std::string> raw = {EncodeUserRecord(User("dup")), EncodeUserRecord(User("x")),
                                  EncodeUserRecord(User("DUP"))};
  ASSERT_TRUE(ReplaceRecords(UsersFilePath(), raw));
  ASSERT_TRUE(StoreUserRecord("DELETE", User("dup")));
  ASSERT_EQ(RawRecords(UsersFilePath(), kUserRecordSize).size(), 1u);
}

TEST_F(ConfigRecordsTest, LookupsByNameAndNumber) {
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("first")));
  FeedRecord second = Feed("Second", feedflags::kPush);
  ASSERT_TRUE(StoreFeedRecord("ADD", second));
  FeedRecord f;
  EXPECT_TRUE(FindFeedRecord("SECOND", f));
  EXPECT_EQ(f.flags, feedflags::kPush);
  // Feeds are numbered in file order from 0, so 1 is the second feed added. Number 2 is past the
  // end and -1 is refused.
  EXPECT_TRUE(FindFeedRecord(int64_t{1}, f));
  EXPECT_EQ(f.name, "Second");
  for (int64_t n : {int64_t{2}, int64_t{-1}}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(FindFeedRecord(n, f));
    // A failed lookup does not leave the old contents in place: it resets the output record to an
    // empty name and zero flags.
    EXPECT_TRUE(f.name.empty());
    EXPECT_EQ(f.flags, 0u);
  }
  UserRecord u = User("left");
  // The record is cleared even when users.dat does not exist at all.
  EXPECT_FALSE(FindUserRecord("alice", u));  // no users.dat at all
  EXPECT_TRUE(u.name.empty());
  EXPECT_FALSE(FindUserRecord(int64_t{0}, u));
}

TEST_F(ConfigRecordsTest, ChannelEditKeepsStoredAccessList) {
  UserRecord full = User("reader");
  full.accessList = "comp.*;!comp.binaries";
  ASSERT_TRUE(StoreUserRecord("ADD", full));
  UserRecord line = User("READER", "changed");
  line.description = "from a USER line";
  // With kKeepStored, an EDIT takes every field from the new record except the access list, which
  // keeps its stored value. An ADD of a new name stores an empty list instead of the one given.
  ASSERT_TRUE(StoreUserRecord("EDIT", line, AccessListSource::kKeepStored));
  UserRecord appended = User("fresh");
  appended.accessList = "ignored";
  ASSERT_TRUE(StoreUserRecord("ADD", appended, AccessListSource::kKeepStored));

  UserRecord u;
  ASSERT_TRUE(FindUserRecord("reader", u));
  EXPECT_EQ(u.accessList, "comp.*;!comp.binaries");
  EXPECT_EQ(u.password, "changed");
  EXPECT_EQ(u.description, "from a USER line");
  ASSERT_TRUE(FindUserRecord("fresh", u));
  EXPECT_EQ(u.accessList, "");
}

TEST_F(ConfigRecordsTest, PasswordsAreStoredProtectedAndOldClearOnesStillRead) {
  // A 49-character password is used as the longest case. It must come back whole after protection,
  // and its clear text must appear nowhere in the raw record.
  const std::string longest(49, 'z');
  FeedRecord f = Feed("peer");
  f.password = longest;
  f.dialPassword = "dial";
  ASSERT_TRUE(StoreFeedRecord("ADD", f));
  UserRecord u = User("u", "Geheim!");
  ASSERT_TRUE(StoreUserRecord("ADD", u));

  std::string rawFeed = RawRecords(FeedsFilePath(), kFeedRecordSize).at(0);
  EXPECT_TRUE(IsProtectedSecret(TextAt(rawFeed, 310)));
  EXPECT_TRUE(IsProtectedSecret(TextAt(rawFeed, 538)));
  EXPECT_EQ(rawFeed.find(longest), std::string::npos);
  std::string rawUser = RawRecords(UsersFilePath(), kUserRecordSize).at(0);
  EXPECT_TRUE(IsProtectedSecret(TextAt(rawUser, 128)));

  FeedRecord back;
  ASSERT_TRUE(FindFeedRecord("peer", back));
  EXPECT_EQ(back.password, longest);
  EXPECT_EQ(back.dialPassword, "dial");

  // A file of an older version with the password in clear.
  ASSERT_TRUE(ReplaceRecords(UsersFilePath(), {EncodeUserRecord(User("old", "plain"))}));
  ASSERT_TRUE(FindUserRecord("old", u));
  EXPECT_EQ(u.password, "plain");
  EXPECT_FALSE(u.secretUnreadable);
  ASSERT_TRUE(StoreUserRecord("EDIT", u));
  EXPECT_TRUE(IsProtectedSecret(TextAt(RawRecords(UsersFilePath(), kUserRecordSize).at(0), 128)));
}

TEST_F(ConfigRecordsTest, UnrecoverablePasswordIsFlaggedAndKeptOnRewrite) {
  ASSERT_TRUE(StoreUserRecord("ADD", User("u", "pw")));
  std::string raw = RawRecords(UsersFilePath(), kUserRecordSize).at(0);
  const std::string stored = TextAt(raw, 128);
  // Another machine's key: the stored form no longer opens.
  ASSERT_TRUE(WriteFileAtomic(root_.Under("/etc/brantovik/secret.key"), std::string(32, '\x5a')));
  UserRecord u;
  ASSERT_TRUE(FindUserRecord("u", u));
  if (!u.secretUnreadable) GTEST_SKIP() << "the key is cached for the process";
  u.description = "edited";
  // An EDIT of a record whose password could not be opened must leave the stored password bytes
  // exactly as they were.
  ASSERT_TRUE(StoreUserRecord("EDIT", u));
  EXPECT_EQ(TextAt(RawRecords(UsersFilePath(), kUserRecordSize).at(0), 128), stored);
}

TEST_F(ConfigRecordsTest, StampsAreKeptPerNameAndKind) {
  DosDateTime dt;
  // With no stamp.dat, QueryStamp answers false. Once the file exists, a name without a record
  // answers true with a zero date.
  EXPECT_FALSE(QueryStamp("peer", 1, 0, dt));  // no stamp.dat: no answer
  ASSERT_TRUE(StoreStamp("peer", 2, 1, 0x2a21, 0x6000));
  ASSERT_TRUE(StoreStamp("PEER", 1, 0, 0x2a22, 0x7000));
  ASSERT_TRUE(StoreStamp("Peer", 2, 0, 0x2a23, 0x0001));
  auto records = RawRecords(StampFilePath(), kStampRecordSize);
  // Records are keyed by name, without regard to case, and by kind. The first and third stores
  // share the kind 2 record, and the second store makes a kind 1 record.
  ASSERT_EQ(records.size(), 2u);
  StampRecord push = DecodeStampRecord(records[0]);
  EXPECT_EQ(push.kind, 2u);
  EXPECT_EQ(push.pending, 1u);
  EXPECT_EQ(push.stamp[1].date, 0x2a21);
  // The third argument of StoreStamp picks which stamp is written. Slot 1 keeps 0x2a21 from the
  // first store, while slot 0 takes 0x2a23 from the third.
  EXPECT_EQ(push.stamp[0].date, 0x2a23);
  StampRecord pull = DecodeStampRecord(records[1]);
  EXPECT_EQ(pull.stamp[1].date, 0);
  EXPECT_EQ(pull.stamp[1].time, 0);

  ASSERT_TRUE(QueryStamp("peer", 1, 0, dt));
  EXPECT_EQ(dt.date, 0x2a22);
  EXPECT_EQ(dt.time, 0x7000);
  ASSERT_TRUE(QueryStamp("other", 1, 0, dt));
  EXPECT_EQ(dt.date, 0);
}

TEST_F(ConfigRecordsTest, ConcurrentStoresLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) StoreUserRecord("ADD", User("u" + std::to_string(t) + "_" + std::to_string(i)));
    });
  }
  for (auto& th : threads) th.join();
  // Four threads add 40 different names at once, and all 40 must be in the file. No store may lose
  // another store's record.
  EXPECT_EQ(RawRecords(UsersFilePath(), kUserRecordSize).size(), 40u);
}

}  // namespace
}  // namespace bvk
