// The installer's library, loaded the way an installer loads it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "common/oldrecords.h"
#include "common/recordfile.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Loads the library afresh for each test, resolves CreateFeed and points the settings at a
// configuration folder under the test root.
class SetupLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved name fails here
    // rather than at its first call.
    library_ = dlopen((testing::BinDir() + "/lib_bvkinst.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    createFeed_ = reinterpret_cast<int (*)(char*)>(dlsym(library_, "CreateFeed"));
    ASSERT_NE(createFeed_, nullptr);
    ServiceSettings s;
    s.ConfigPath = root_.Under("/etc/brantovik");
    // The configuration folder lies under the test root, so the feeds file the library writes
    // stays inside it. TearDown puts the default settings back.
    ReplaceSettings(s);
    MakeDirectories(s.ConfigPath);
  }
  void TearDown() override {
    ReplaceSettings(ServiceSettings{});
    if (library_) dlclose(library_);
  }
  void Create(const std::string& login, const std::string& dialEntry, const char* push,
              const char* pull, const char* german) {
    // The fields follow the order the library cuts them in, each value after its prefix, and every
    // field ends with ";".
    std::string request = FeedsFilePath() + ";Hostname+news.example;Beschreibung+Provider;Anmeldename+" +
                       login + ";Kennwort+pw;RasProfile+" + dialEntry + ";RasUser+du;RasKennwort+dpw;" +
                       push + ";" + pull + ";" + german + ";";
    EXPECT_EQ(createFeed_(request.data()), 0);
    // find searches the whole string, past the NULs, so this holds only if every ";" was replaced.
    EXPECT_EQ(request.find(';'), std::string::npos);  // cut into its fields in place
  }
  std::vector<FeedRecord> ReadBack() {
    // The file is converted before it is loaded. The feeds test later reads it in full-size
    // records, although the library wrote it in short form.
    ConvertConfigFiles();
    std::vector<FeedRecord> feeds;
    EXPECT_TRUE(LoadFeedRecords(feeds));
    return feeds;
  }
  // Gives null for a name the library does not export, and callers check the result.
  template <typename F>
  F Symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(library_, name));
  }
  testing::TestRoot root_;
  void* library_ = nullptr;
  int (*createFeed_)(char*) = nullptr;
};

TEST_F(SetupLibraryTest, NewFileGetsOnlyTheClientEntryInShortForm) {
  Create("", "", "NO", "NO", "no");
  // A new file with no feed asked for holds exactly one short record.
  EXPECT_EQ(FileSize(FeedsFilePath()).value_or(0), kShortFeedRecordSize);
  auto feeds = ReadBack();
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0].name, "*");
  EXPECT_EQ(feeds[0].description, "All users");
  EXPECT_EQ(feeds[0].flags, feedflags::kClient);
}

TEST_F(SetupLibraryTest, FeedsFollowTheInstallerRequest) {
  struct Case {
    const char* login;
    const char* dialEntry;
    const char* german;
    uint32_t extraFlags;
    TimerSpec schedule;  // periodic, from, to, interval, days, limit, trigger
    const char* clientDescription;
  };
  const Case cases[] = {
      {"", "", "NO", 0, {0, 135, 0, 0, 127, 0, 0}, "All users"},                    // 02:15 daily
      {"me", "isp", "yes", 0x10 | 0x20, {0, 240, 0, 0, 0x1F, 0, 0}, "Alle Benutzer"}, // 04:00 Mon-Fri
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("login '") + c.login + "' dial '" + c.dialEntry + "'");
    // Each case starts without a file, so each one gets the client entry and the short form.
    std::remove(FeedsFilePath().c_str());
    // Push is "YES" and pull is "yes", so both spellings must count.
    Create(c.login, c.dialEntry, "YES", "yes", c.german);
    auto feeds = ReadBack();
    ASSERT_EQ(feeds.size(), 3u);
    EXPECT_EQ(feeds[0].description, c.clientDescription);
    EXPECT_EQ(feeds[1].flags, 0x1001u | c.extraFlags);  // the pull feed first
    EXPECT_EQ(feeds[2].flags, 0x1002u | c.extraFlags);
    for (const auto& f : {feeds[1], feeds[2]}) {
      EXPECT_EQ(f.name, "news.example");
      EXPECT_EQ(f.port, 119);
      EXPECT_EQ(f.articleLimit, 300);
      EXPECT_EQ(f.login, c.login);
      EXPECT_EQ(f.password, "pw");  // clear after recovery
      EXPECT_EQ(f.dialPassword, "dpw");
      EXPECT_EQ(f.dialEntry, c.dialEntry);
      TimerSpec t;
      ASSERT_TRUE(DecodeTimer(t, f.schedule));
      EXPECT_EQ(t.periodic, c.schedule.periodic);
      EXPECT_EQ(t.from, c.schedule.from);
      EXPECT_EQ(t.days, c.schedule.days);
      EXPECT_EQ(t.limit, 0);
    }
  }
  std::vector<std::string> raw;
  ASSERT_TRUE(ReadRecords(FeedsFilePath(), kFeedRecordSize, raw));
  // raw[1] is the first feed after the client entry. The text stored at its offset 310 must be in
  // protected form on disk, while the loaded record gives the password in clear.
  EXPECT_TRUE(IsProtectedSecret(std::string(raw[1].c_str() + 310)));
}

TEST_F(SetupLibraryTest, ExistingFilesAreExtendedInTheirOwnForm) {
  // Each pass writes a file holding one client record, named "10.*", in that record size.
  for (size_t recordSize : {kShortFeedRecordSize, kFeedRecordSize}) {
    SCOPED_TRACE(recordSize);
    FeedRecord existing;
    existing.name = "10.*";
    existing.flags = feedflags::kClient;
    std::string bytes = recordSize == kFeedRecordSize ? EncodeFeedRecord(existing) : EncodeShortFeedRecord(existing);
    ASSERT_TRUE(WriteFileAtomic(FeedsFilePath(), bytes));
    Create("", "", "NO", "YES", "NO");
    // Exactly one pull feed is appended in the file's own size, which makes two records in all.
    EXPECT_EQ(FileSize(FeedsFilePath()).value_or(0), 2 * recordSize);
    auto feeds = ReadBack();
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].name, "10.*");  // no second client entry
    EXPECT_EQ(feeds[1].flags, 0x1001u);
  }
  // A file in neither form is not extended.
  ASSERT_TRUE(WriteFileAtomic(FeedsFilePath(), std::string(100, 'x')));
  // Both feeds are asked for, yet the file keeps its 100 bytes.
  Create("", "", "YES", "YES", "NO");
  EXPECT_EQ(FileSize(FeedsFilePath()).value_or(0), 100u);
}

// The configuration folder is the service account's: a link it put in the place of the feeds
// file or of its lock file leads the installer (root) to no file of root's.
TEST_F(SetupLibraryTest, LinksInPlaceOfTheFeedsFilesAreNotFollowed) {
  // When run as root, the folder and each link are given to this uid, so the library meets links
  // that another account made.
  constexpr uid_t kServiceUser = 65534;
  const std::string outside = root_.Under("/outside");
  ASSERT_TRUE(MakeDirectories(outside));
  const std::string rootFile = JoinPath(outside, "root-file");
  const std::string rootBytes(4096, 'r');
  ASSERT_TRUE(WriteFileAtomic(rootFile, rootBytes, 0644));
  const auto rootState = FileIdentityOf(rootFile);
  ASSERT_TRUE(rootState);
  // Only root can change the owner; otherwise the folder and links keep the test's own owner.
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(Settings()->ConfigPath.c_str(), kServiceUser, kServiceUser), 0);
  }
  // A link in place of the lock file is tried first, then a link in place of the feeds file
  // itself, and each one must stop the write.
  for (const std::string& link : {FeedsFilePath() + ".lck", FeedsFilePath()}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(::symlink(rootFile.c_str(), link.c_str()), 0);
    if (asRoot) {
      ASSERT_EQ(::lchown(link.c_str(), kServiceUser, kServiceUser), 0);
    }
    ::testing::internal::CaptureStderr();
    Create("", "", "YES", "YES", "NO");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(link + " is a symbolic link; it was not followed"), std::string::npos) << said;
    // Neither the content nor the identity of the linked file may change.
    EXPECT_EQ(ReadWholeFile(rootFile).value_or(""), rootBytes);
    EXPECT_EQ(FileIdentityOf(rootFile), rootState);
    struct stat st {};
    // lstat shows that the link itself still stands and that no regular file was written over it.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Removed so that the next pass meets only its own link.
    ASSERT_EQ(::unlink(link.c_str()), 0);
  }
  // Neither link led to a feeds file being created.
  EXPECT_FALSE(PathExists(FeedsFilePath()));
  Create("", "", "NO", "NO", "no");  // without them, the file is written
  EXPECT_EQ(FileSize(FeedsFilePath()).value_or(0), kShortFeedRecordSize);
}

TEST_F(SetupLibraryTest, HostDialupAndVersion) {
  auto getName = Symbol<int (*)(char*)>("GetNameOfHost");
  auto isRas = Symbol<int (*)()>("IsRasInstalled");
  auto loadRas = Symbol<int (*)(char*)>("LoadRasProfiles");
  auto version = Symbol<int (*)(const char*, char*, char*)>("GetFileVersion");
  ASSERT_TRUE(getName && isRas && loadRas && version);

  // 128 bytes matches the host buffer size the library copies into.
  char host[128] = {};
  EXPECT_EQ(getName(host), 1);
  EXPECT_GT(std::string(host).size(), 0u);

  // 50 entries of 256 characters plus ";" each take 50 * 257 bytes. Filling the buffer with 'x'
  // shows that its first byte is cleared even when listing fails.
  std::vector<char> entries(50 * 257, 'x');
  unsetenv("BRANTOVIK_DIALUP");
  EXPECT_EQ(isRas(), 0);
  EXPECT_EQ(loadRas(entries.data()), 0);
  EXPECT_EQ(entries[0], '\0');
  // With "pppd" and two peer files under the test root, two entries are expected, "home" before
  // "work", although they were written in the other order.
  setenv("BRANTOVIK_DIALUP", "pppd", 1);
  root_.WriteFile("/etc/ppp/peers/work", "");
  root_.WriteFile("/etc/ppp/peers/home", "");
  EXPECT_EQ(isRas(), 1);
  EXPECT_EQ(loadRas(entries.data()), 1);
  EXPECT_EQ(std::string(entries.data()), "home;work;");
  // Unset again so that later tests see no dial-up.
  unsetenv("BRANTOVIK_DIALUP");

  // language holds the four characters and the NUL.
  char text[128] = {}, language[8] = {};
  EXPECT_EQ(version((testing::BinDir() + "/lib_bvkinst.so").c_str(), text, language), 1);
  EXPECT_EQ(std::string(text), "1.0.0");
  EXPECT_EQ(std::string(language), "0409");
  root_.WriteFile("/plain.txt", "no version here");
  // A file without a version text gives 0.
  EXPECT_EQ(version(root_.Under("/plain.txt").c_str(), text, language), 0);
}

// The installer asks for the version of every program it installs, also of those that never
// show their own version.
TEST_F(SetupLibraryTest, EveryProgramCarriesItsVersion) {
  auto version = Symbol<int (*)(const char*, char*, char*)>("GetFileVersion");
  ASSERT_TRUE(version);
  // Each installed program and library must report "1.0.0".
  for (const char* file : {"bvknntp", "bvnntp95", "brebuild", "bvkctl", "bvkgroup", "bvktide",
                           "libbvkctl.so", "lib_bvkinst.so"}) {
    char text[128] = {}, language[8] = {};
    EXPECT_EQ(version((testing::BinDir() + "/" + file).c_str(), text, language), 1) << file;
    EXPECT_EQ(std::string(text), "1.0.0") << file;
  }
}

}  // namespace
}  // namespace bvk
