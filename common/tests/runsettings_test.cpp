/*
 * Checks what must hold before service settings are published, and that a refusal leaves the
 * settings in use in place. ListenAddressProblem returns the reason a listen address is refused,
 * or empty text when it listens; RecordFileProblem accepts a missing file or one whose size is a
 * whole number of records of either of two sizes. The fixture writes a registry file that
 * LoadServiceSettings and ReadParameters parse, and a failure in parsing, in the listen address or
 * in feeds.dat keeps the published Port unchanged.
 */
#include "common/runsettings.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/feedrecord.h"
#include "common/settings.h"
#include "common/userrecord.h"
#include "platform/registry.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(ListenAddressTest, FlagWithoutASoundAddressIsRefusedWithTheReason) {
  struct Case {
    uint32_t flags;
    const char* address;
    const char* problem;  // empty: it listens
  } cases[] = {
      {0, "", ""},  // every address
      {0, "junk here", ""},
      {flags::kSpecialIp, "127.0.0.1", ""},
      {flags::kSpecialIp, "::1", ""},
      {flags::kSpecialIp, "fe80::1%lo", ""},
      {flags::kSpecialIp, "localhost", ""},
      {flags::kSpecialIp, "news-1.example.org", ""},
      {flags::kSpecialIp, "", "Flags 0x20 listens only on UseSpecialIP, which is empty"},
      {flags::kSpecialIp, "127.0.0.1 ", "UseSpecialIP \"127.0.0.1 \" ends in a blank"},
      {flags::kSpecialIp, "127.0.0.1\t", "UseSpecialIP \"127.0.0.1\t\" ends in a blank"},
      {flags::kSpecialIp, " 127.0.0.1", "UseSpecialIP \" 127.0.0.1\" begins with a blank"},
      {flags::kSpecialIp, "127.0.0.1 10.0.0.1", "UseSpecialIP \"127.0.0.1 10.0.0.1\" is no IP address or host name"},
      {flags::kSpecialIp, "127.0.0.256", "UseSpecialIP \"127.0.0.256\" is no IPv4 address"},
      {flags::kSpecialIp, "127.1", "UseSpecialIP \"127.1\" is no IPv4 address"},
      {flags::kSpecialIp, "::1::2", "UseSpecialIP \"::1::2\" is no IPv6 address"},
      {flags::kSpecialIp, "host..example", "UseSpecialIP \"host..example\" is no IP address or host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // kWindowsNt is ORed into every case, so it must not change the outcome.
    EXPECT_EQ(ListenAddressProblem(c.flags | flags::kWindowsNt, c.address), c.problem);
  }
}

TEST(RecordFileTest, OnlyWholeRecordsOfEitherFormAreTaken) {
  testing::TestRoot root;
  const std::string feeds = root.Under("/etc/brantovik/feeds.dat");
  // The reason quotes the actual size and both record sizes, 9108 for the full form and 2132 for
  // the short one.
  auto torn = [&](size_t size) {
    return "cannot read " + feeds + ": its size of " + std::to_string(size) +
           " bytes is no whole number of records of 9108 (or 2132) bytes";
  };
  EXPECT_EQ(RecordFileProblem(feeds, kFeedRecordSize, kShortFeedRecordSize), "");  // missing
  struct Case {
    size_t size;
    bool sound;
  } cases[] = {
      {0, true},
      {kFeedRecordSize, true},
      {3 * kFeedRecordSize, true},
      {kShortFeedRecordSize, true},  // the setup library's first file
      {5 * kShortFeedRecordSize, true},
      {kFeedRecordSize + 1, false},
      {kFeedRecordSize - 1, false},
      {kShortFeedRecordSize + kFeedRecordSize, false},
      {100, false},
  };
  // One short plus one full record, 11240 bytes, is a multiple of neither size, so mixing the
  // forms is refused; each case overwrites the file, so sizes do not add up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    root.WriteFile("/etc/brantovik/feeds.dat", std::string(c.size, '\0'));
    EXPECT_EQ(RecordFileProblem(feeds, kFeedRecordSize, kShortFeedRecordSize), c.sound ? "" : torn(c.size));
  }
  const std::string users = root.Under("/etc/brantovik/users.dat");
  // Creating a file inside users.dat makes users.dat a directory, which gets its own reason.
  root.WriteFile("/etc/brantovik/users.dat/inside", "");
  EXPECT_EQ(RecordFileProblem(users, kUserRecordSize, kShortUserRecordSize),
            "cannot read " + users + ": it is no file");
}

class RunSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("BRANTOVIK_PLATFORM");
    ReplaceSettings(ServiceSettings{});
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  void WriteSettings(const std::string& values) {
    root_.WriteFile("/etc/brantovik/registry.reg",
                    std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") + kParametersKey + "]\n" + values);
  }
  testing::TestRoot root_;
};

TEST_F(RunSettingsTest, ASettingsFileItCannotTakeLeavesTheSettingsInUse) {
  // 0x45f is 1119, the port the later cases check stays in use; 0x20 is the flag the reasons call
  // Flags 0x20, so UseSpecialIP must be sound.
  WriteSettings("\"Port\"=dword:0000045f\n\"Flags\"=dword:00000020\n\"UseSpecialIP\"=\"127.0.0.1\"\n");
  std::string reason;
  int error = -1;
  ASSERT_TRUE(LoadServiceSettings(reason, error)) << reason;
  EXPECT_EQ(error, 0);
  ASSERT_EQ(Settings()->Port, 1119u);

  const std::string hive = HivePath(Hive::kLocalMachine);
  struct Case {
    std::string values;
    std::string reason;
  } cases[] = {
      {"\"Port\"=dword:00000077\n\"HostName\"=\"news.example.org\n",
       "cannot read the settings " + hive + ": line 5: missing closing quote"},
      {"\"Port\"=dword:77\n", "cannot read the settings " + hive + ": line 4: a dword needs exactly 8 hex digits"},
      {"\"Port\"=dword:00000077\n\"Flags\"=dword:00000020\n",
       "the settings " + hive + " name no address to listen on: Flags 0x20 listens only on UseSpecialIP, which is empty"},
      {"\"Port\"=dword:00000077\n\"Flags\"=dword:00000020\n\"UseSpecialIP\"=\"127.0.0.1 \"\n",
       "the settings " + hive + " name no address to listen on: UseSpecialIP \"127.0.0.1 \" ends in a blank"},
  };
  // Each case fails with EINVAL and Port stays 1119, not 0x77 = 119, even where the file parses
  // and only the listen address is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    WriteSettings(c.values);
    EXPECT_FALSE(LoadServiceSettings(reason, error));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(Settings()->Port, 1119u);  // the settings in use stay
  }
  // The tools' reading publishes nothing of a file it cannot parse either.
  WriteSettings("\"Port\"=dword:00000077\n\"HostName\"=\"news.example.org\n");
  // Both overloads refuse, and the one with a reason gives the same parse message as
  // LoadServiceSettings.
  EXPECT_FALSE(ReadParameters());
  EXPECT_FALSE(ReadParameters(reason));
  EXPECT_EQ(reason, cases[0].reason);
  EXPECT_EQ(Settings()->Port, 1119u);

  // A torn feeds.dat of the settings' ConfigPath is refused the same way.
  WriteSettings("\"Port\"=dword:00000077\n");
  // This file parses, so only the size check, 9108 + 7 = 9115 bytes, blocks publication.
  root_.WriteFile("/etc/brantovik/feeds.dat", std::string(kFeedRecordSize + 7, '\0'));
  EXPECT_FALSE(LoadServiceSettings(reason, error));
  EXPECT_EQ(reason, "cannot read " + root_.Under("/etc/brantovik/feeds.dat") +
                        ": its size of 9115 bytes is no whole number of records of 9108 (or 2132) bytes");
  EXPECT_EQ(Settings()->Port, 1119u);
}

}  // namespace
}  // namespace bvk
