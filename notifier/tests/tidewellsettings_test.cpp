/*
 * Checks the settings helpers and the settings file. Minutes typed in the dialog become stored
 * seconds, and the stored action is reduced to one display bit plus the sound bit and mapped to a
 * list entry. LoadSettings fills in defaults and succeeds only when both Host and Groups are set.
 * Passwords are stored in a protected form that RecoverPassword reverses. The profile and the key
 * file must both carry mode 0600.
 */
#include "notifier/tidewellsettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/test_root.h"

namespace bvk::tide {
namespace {

TEST(TidewellSettings, MinutesAreStoredAsSecondsWithTenForNothing) {
  struct Case { const char* text; int seconds; };
  // Leading digits are read, so "2x" gives 120; zero, empty or non-numeric text gives 10 seconds.
  const Case cases[] = {{"5", 300}, {"0", 10}, {"", 10}, {"abc", 10}, {"1", 60}, {"30", 1800}, {"2x", 120}};
  for (const Case& c : cases) EXPECT_EQ(StoredSecondsOfMinutes(c.text), c.seconds) << c.text;
}

TEST(TidewellSettings, ActionKeepsOneDisplayBitAndTheSound) {
  struct Case { unsigned stored; unsigned loaded; int entry; };
  // Of several display bits the highest stays: 0xF keeps 0x8 and 0x6 keeps 0x4. No display bit
  // gives 0x1, and 0x10 survives beside it, so 0x10 loads as 0x11 and 0x1F loads as 0x18.
  const Case cases[] = {{0x1, 0x1, 0}, {0x12, 0x12, 1}, {0x4, 0x4, 2}, {0x8, 0x8, 3}, {0xF, 0x8, 3},
                        {0x6, 0x4, 2}, {0x0, 0x1, 0}, {0x10, 0x11, 0}, {0x1F, 0x18, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeAction(c.stored), c.loaded) << c.stored;
    EXPECT_EQ(ActionListIndex(c.stored), c.entry) << c.stored;
  }
  // An index past the list falls back to kActionCaption.
  EXPECT_EQ(ActionOfListIndex(7), kActionCaption);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  testing::TestRoot root_;
};

TEST_F(SettingsFileTest, DefaultsAndStoredValues) {
  Profile profile(ProfilePath());
  TidewellSettings s;
  // With an empty profile LoadSettings fails but still fills in the defaults checked below.
  EXPECT_FALSE(LoadSettings(profile, s));
  EXPECT_EQ(s.port, 119);
  EXPECT_EQ(s.intervalMs, 60000);
  EXPECT_EQ(s.expiration, 1800);
  EXPECT_EQ(s.action, kActionCaption);
  ASSERT_TRUE(profile.Write(kSection, "Host", "news.example"));
  EXPECT_FALSE(LoadSettings(profile, s));  // Groups still missing
  ASSERT_TRUE(profile.Write(kSection, "Groups", "alt.test"));
  ASSERT_TRUE(profile.Write(kSection, "Interval", "300"));
  // Action is read as a decimal number: 18 is 0x12, and Interval 300 is seconds that load as
  // 300000 ms.
  ASSERT_TRUE(profile.Write(kSection, "Action", "18"));
  EXPECT_TRUE(LoadSettings(profile, s));
  EXPECT_EQ(s.intervalMs, 300000);
  EXPECT_EQ(s.action, 0x12u);
  struct stat st {};
  ASSERT_EQ(stat(ProfilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, PasswordsAreStoredProtectedAndClearValuesStillRead) {
  const std::string stored = ProtectPassword("s3cret; with=signs");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  // The protected form must hold no line break, so it fits on one line of the profile.
  EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
  std::string plain;
  EXPECT_TRUE(RecoverPassword(stored, plain));
  EXPECT_EQ(plain, "s3cret; with=signs");
  // A value that is not in the protected form is taken as it stands.
  EXPECT_TRUE(RecoverPassword("typed by hand", plain));
  EXPECT_EQ(plain, "typed by hand");
  std::string tampered = stored;
  // Changing the last character must make recovery fail and leave the output empty.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(RecoverPassword(tampered, plain));
  EXPECT_EQ(plain, "");
  struct stat st {};
  ASSERT_EQ(stat((UserConfigDir() + "/tidewell.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace bvk::tide
