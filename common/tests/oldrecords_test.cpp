// Conversion of feeds.dat and users.dat from the older record sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "common/oldrecords.h"
#include "common/recordsecret.h"
#include "common/recordfile.h"
#include "common/settings.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Each test points the service settings' config path at a directory under its own test root, so
// the files written and read through ConfigFile land there; TearDown puts back default settings so
// later tests do not inherit that path.
class OldRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root_.Under("/etc/brantovik");
    ReplaceSettings(s);
    MakeDirectories(s.ConfigPath);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  void Write(const std::string& name, const std::string& data) {
    ASSERT_TRUE(WriteFileAtomic(ConfigFile(name), data));
  }
  // An absent file reads as "<missing>", so a test expecting some content, even an empty string,
  // fails instead of matching.
  std::string Read(const std::string& name) { return ReadWholeFile(ConfigFile(name)).value_or("<missing>"); }
  testing::TestRoot root_;
};

// Name, port and description differ with n (port 119+n, so 119, 120, 121), so a record that is
// shifted or lands in the wrong slot fails the field-by-field comparison.
FeedRecord ShortFeed(int n) {
  FeedRecord f;
  f.name = "host" + std::to_string(n);
  f.port = 119 + n;
  f.description = "d" + std::to_string(n);
  f.login = "l";
  f.password = "p";
  f.dialEntry = "e";
  f.dialUser = "u";
  f.dialPassword = "dp";
  f.schedule = "270000001270;11000001270";
  f.list = std::string(1000, 'g');
  f.articleLimit = 300;
  f.flags = 0x1001 | 0x20;
  return f;
}

TEST_F(OldRecordsTest, ShortFeedsBecomeFullRecordsFieldByField) {
  std::string old;
  // An old feeds.dat is just the short records laid back to back.
  for (int n = 0; n < 3; ++n) old += EncodeShortFeedRecord(ShortFeed(n));
  Write("feeds.dat", old);
  ConvertConfigFiles();
  std::vector<std::string> records;
  ASSERT_TRUE(ReadRecords(FeedsFilePath(), kFeedRecordSize, records));
  // Three records in, exactly 3 * kFeedRecordSize bytes out, with no trailing bytes left over.
  ASSERT_EQ(Read("feeds.dat").size(), 3 * kFeedRecordSize);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    FeedRecord want = ShortFeed(n);
    FeedRecord got = DecodeFeedRecord(records[n]);
    // Written now, the clear passwords of the old records are protected as on every write.
    EXPECT_TRUE(IsProtectedSecret(got.password));
    EXPECT_TRUE(IsProtectedSecret(got.dialPassword));
    ASSERT_TRUE(RecoverFeedPasswords(got));
    // Comparing the two encodings checks every field at once, once the passwords are back in clear
    // form.
    EXPECT_EQ(EncodeFeedRecord(got), EncodeFeedRecord(want));
  }
  // The clear dial password "dp" must not appear anywhere in the raw bytes of the new file.
  EXPECT_EQ(Read("feeds.dat").find("dp"), std::string::npos);
  EXPECT_FALSE(PathExists(ConfigFile("feeds.xxx")));
}

TEST_F(OldRecordsTest, ShortUsersBecomeFullRecords) {
  UserRecord u;
  u.name = "reader";
  u.password = "pw";
  u.description = "desc";
  u.ntAccount = "staff";
  u.ntDomain = ".";
  u.memberOf = "a;b";
  u.accessList = std::string(1023, 'x');
  u.flags = 0x4;
  // Two identical records, so the second one, decoded at offset kUserRecordSize, shows that
  // conversion goes on past the first.
  Write("users.dat", EncodeShortUserRecord(u) + EncodeShortUserRecord(u));
  ConvertConfigFiles();
  std::string data = Read("users.dat");
  ASSERT_EQ(data.size(), 2 * kUserRecordSize);
  UserRecord got = DecodeUserRecord(data.substr(kUserRecordSize));
  EXPECT_TRUE(IsProtectedSecret(got.password));
  std::vector<UserRecord> users;
  // The loaded record equals u, whose password is clear, so loading gives back every original
  // field, password included.
  ASSERT_TRUE(LoadUserRecords(users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(EncodeUserRecord(users[1]), EncodeUserRecord(u));
}

// A password already protected stays protected, and one this machine cannot recover is carried
// over as it is.
TEST_F(OldRecordsTest, ProtectedPasswordsAreCarriedOverUnchanged) {
  UserRecord mine, foreign;
  mine.name = "mine";
  ASSERT_TRUE(StoredSecretOf("pw", false, mine.password));
  foreign.name = "foreign";
  // This is protected under a key file this machine does not use, so conversion cannot recover it
  // and must copy its bytes.
  foreign.password = ProtectSecretWithKey("pw", 50, root_.Under("/elsewhere.key"));  // another machine's
  ASSERT_TRUE(IsProtectedSecret(foreign.password));
  Write("users.dat", EncodeShortUserRecord(mine) + EncodeShortUserRecord(foreign));
  ConvertConfigFiles();
  std::vector<std::string> records;
  ASSERT_TRUE(ReadRecords(UsersFilePath(), kUserRecordSize, records));
  ASSERT_EQ(records.size(), 2u);
  std::string clear;
  ASSERT_TRUE(RecoverStoredSecret(DecodeUserRecord(records[0]).password, clear));
  EXPECT_EQ(clear, "pw");
  // The foreign password is carried over byte for byte, not protected a second time.
  EXPECT_EQ(DecodeUserRecord(records[1]).password, foreign.password);
}

TEST_F(OldRecordsTest, FilesNotInTheOldFormAreLeftAlone) {
  struct Case {
    const char* file;
    std::string content;
  };
  const std::string fullFeeds(2 * kFeedRecordSize, 'f');
  // Both record sizes divide this length, so the size alone cannot tell the old form from the new
  // one, and the file must stay as it is.
  const std::string bothSizes(kUserRecordSize * kShortUserRecordSize / 2, 'b');  // lcm of the sizes
  const Case cases[] = {
      {"feeds.dat", fullFeeds},
      {"feeds.dat", ""},
      {"feeds.dat", std::string(100, 'x')},  // fits neither
      {"users.dat", ""},
      {"users.dat", bothSizes},
  };
  // The cases run in turn in one config directory; each write replaces the file left by the
  // previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.content.size()));
    Write(c.file, c.content);
    ConvertConfigFiles();
    EXPECT_EQ(Read(c.file), c.content);
  }
}

TEST_F(OldRecordsTest, MissingFilesStayMissing) {
  // With neither file present, conversion creates neither of them.
  ConvertConfigFiles();
  EXPECT_FALSE(PathExists(FeedsFilePath()));
  EXPECT_FALSE(PathExists(UsersFilePath()));
}

}  // namespace
}  // namespace bvk
