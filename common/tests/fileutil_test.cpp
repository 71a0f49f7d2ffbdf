/*
 * These tests drive the path and file helpers inside a private test root. They cover directory
 * creation, temporary file naming, creation and cleanup, wildcard existence checks, path joining,
 * spool names, program version lookup and finding a process by name. The fixture points the global
 * settings' TempPath and GroupPath into the root before each test. It restores the saved settings
 * and the test clock afterwards. Tests that change settings themselves go through ReplaceSettings
 * and rely on TearDown to undo it.
 */
#include "common/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "platform/version.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before any change, so TearDown can put back exactly the settings that other tests
    // expect.
    saved_ = *Settings();
    ServiceSettings s = saved_;
    s.TempPath = root_.Under("/var/lib/brantovik/temp");
    s.GroupPath = root_.Under("/var/lib/brantovik/groups");
    // GroupPath must exist on disk, because the fallback test expects temporary files to land
    // there when TempPath cannot be made.
    ASSERT_TRUE(MakeDirectories(s.GroupPath));
    ReplaceSettings(s);
  }
  void TearDown() override {
    ReplaceSettings(saved_);
    // Undoes any fixed clock a test set, so a frozen time does not leak into later tests.
    SetNowForTesting(0);
  }
  testing::TestRoot root_;
  ServiceSettings saved_;
};

TEST_F(FileUtilTest, CreateDirectoryPathCreatesAllLevels) {
  std::string deep = root_.Under("/a/b/c");
  EXPECT_TRUE(CreateDirectoryPath(deep));
  EXPECT_TRUE(IsDirectory(root_.Under("/a")));
  EXPECT_TRUE(IsDirectory(deep));
  EXPECT_TRUE(CreateDirectoryPath(deep));  // a directory already there counts as made
  EXPECT_FALSE(CreateDirectoryPath(""));
  EXPECT_FALSE(CreateDirectoryPath("relative"));
  root_.WriteFile("/plain", "x");
  // A plain file in the middle of the path must make creation fail rather than count as a
  // directory.
  EXPECT_FALSE(CreateDirectoryPath(root_.Under("/plain/sub")));
}

TEST_F(FileUtilTest, CreateTempFileNeverHandsOutOneFileTwice) {
  SetNowForTesting(946728000);  // every thread asks in the same second
  // 16 threads times 20 files is 320 requests in one second, well past the 100 two-digit suffixes,
  // so uniqueness must hold even when one second's names run out.
  constexpr int kThreads = 16, kEach = 20;  // more than the 100 names of one second
  std::mutex m;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::string name;
        int fd = CreateTempFile(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(names.insert(name).second) << name;
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(names.size(), size_t{kThreads * kEach});
  std::tm local = LocalTime(946728000);
  char first[32];
  // The first name handed out in that second carries suffix 00, so a local time of 12:00:00 gives
  // hlm12000000.tmp.
  std::snprintf(first, sizeof first, "hlm%02d%02d%02d00.tmp", local.tm_hour, local.tm_min, local.tm_sec);
  EXPECT_EQ(names.count(JoinPath(Settings()->TempPath, first)), 1u);
  for (const auto& n : names) EXPECT_EQ(FileSize(n), 1u) << n;  // nobody truncated another's file
}

TEST_F(FileUtilTest, CreateTempFileFallsBackToGroupPath) {
  ServiceSettings s = *Settings();
  // Two levels are missing below the root, so creating TempPath fails and the helper must turn to
  // GroupPath.
  s.TempPath = root_.Under("/missing/deeper/temp");  // one level is created, not two
  ReplaceSettings(s);
  std::string name;
  int fd = CreateTempFile(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(DirName(name), s.GroupPath);
  // The helper is expected to switch the setting itself, so later calls go straight to GroupPath.
  EXPECT_EQ(Settings()->TempPath, s.GroupPath);
}

TEST(TempFileName, OnlyTheCreatorsForm) {
  struct Case { const char* name; bool temp; };
  // Only lowercase "hlm", exactly eight digits and ".tmp", with nothing before or after, is a
  // temporary name.
  const Case cases[] = {{"hlm12345699.tmp", true},  {"hlm00000000.tmp", true}, {"hlm1234569.tmp", false},
                        {"hlm123456990.tmp", false}, {"HLM12345699.TMP", false}, {"hlm1234569x.tmp", false},
                        {"xhlm1234569.tmp", false},  {"hlm12345699.tmpx", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsTempFileName(c.name), c.temp) << c.name;
}

TEST_F(FileUtilTest, RemoveTempFilesTakesOnlyLeftTemporaryFiles) {
  const std::string dir = Settings()->TempPath;
  std::string made;
  int fd = CreateTempFile(made);
  ASSERT_GE(fd, 0);
  ::close(fd);
  root_.WriteFile("/var/lib/brantovik/temp/hlm10203004.tmp", "left");
  root_.WriteFile("/var/lib/brantovik/temp/keep.tmp", "other name");
  root_.WriteFile("/outside/target", "not ours");
  ASSERT_EQ(::symlink(root_.Under("/outside/target").c_str(), JoinPath(dir, "hlm10203005.tmp").c_str()), 0);
  ASSERT_TRUE(MakeDirectory(JoinPath(dir, "hlm10203006.tmp")));

  // Two are removed: the file CreateTempFile made and hlm10203004.tmp. keep.tmp does not fit the
  // name form, and the link and the directory fit it but are not regular files.
  EXPECT_EQ(RemoveTempFiles(dir), 2);
  EXPECT_FALSE(PathExists(made));
  EXPECT_FALSE(PathExists(JoinPath(dir, "hlm10203004.tmp")));
  EXPECT_TRUE(PathExists(JoinPath(dir, "keep.tmp")));
  EXPECT_TRUE(IsDirectory(JoinPath(dir, "hlm10203006.tmp")));
  struct stat st {};
  EXPECT_EQ(::lstat(JoinPath(dir, "hlm10203005.tmp").c_str(), &st), 0);  // the link stays
  EXPECT_EQ(ReadWholeFile(root_.Under("/outside/target")), "not ours");
  // A missing directory yields a count of 0, not a failure.
  EXPECT_EQ(RemoveTempFiles(root_.Under("/no/such/dir")), 0);
}

TEST_F(FileUtilTest, FileExistsWithAndWithoutWildcards) {
  root_.WriteFile("/d/Article.TXT", "x");
  struct Case { const char* rel; bool exists; };
  // Wildcards match case-insensitively, so "*.txt" and "art*" both find Article.TXT; a directory
  // counts as existing, but a wildcard under a missing directory does not.
  const Case cases[] = {{"/d/Article.TXT", true}, {"/d", true},           {"/d/*.txt", true},
                        {"/d/art*", true},        {"/d/*.dat", false},    {"/d/missing", false},
                        {"/nodir/*", false}};
  for (const auto& c : cases) EXPECT_EQ(FileExists(root_.Under(c.rel)), c.exists) << c.rel;
}

TEST(AppendPath, SeparatorRules) {
  struct Case { const char* path; const char* name; const char* out; };
  // Trailing slashes collapse, backslashes become slashes, an empty path yields the name alone, a
  // leading slash on the name is not doubled, and a trailing "~" on the path is dropped.
  const Case cases[] = {
      {"/var/news", "comp", "/var/news/comp"},
      {"/var/news//", "comp", "/var/news/comp"},
      {"/var/news\\", "comp\\lang", "/var/news/comp/lang"},
      {"", "comp", "comp"},
      {"/var/news", "/comp", "/var/news/comp"},
      {"/var/news~", "comp", "/var/news/comp"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppendPath(c.path, c.name), c.out) << c.path << " + " << c.name;
}

TEST_F(FileUtilTest, SpoolNamesAreUniqueAndDated) {
  SetNowForTesting(946728000);
  std::tm t = LocalTime(946728000);
  char expected[32];
  // The expected name is two digits each of year, month, day, hour, minute and second, then the
  // counter 0000, then the extension.
  std::snprintf(expected, sizeof expected, "%02d%02d%02d%02d%02d%02d0000.out", t.tm_year % 100,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string base = root_.Under("/spool");
  ASSERT_TRUE(MakeDirectory(base));
  // The name is only computed; the "mail" subdirectory is created but no file is, so the first
  // CreateSpoolFile below receives this same name.
  std::string name = MakeSpoolName(base, "mail", "out");
  EXPECT_EQ(name, JoinPath(JoinPath(base, "mail"), expected));
  EXPECT_TRUE(IsDirectory(JoinPath(base, "mail")));

  std::string a, b;
  int fa = CreateSpoolFile(base, "mail", "out", a);
  int fb = CreateSpoolFile(base, "mail", "out", b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  ::close(fa);
  ::close(fb);
  EXPECT_EQ(a, name);
  EXPECT_NE(a, b);
  EXPECT_NE(MakeSpoolName(base, "mail", "out"), a);  // taken names are skipped
}

TEST_F(FileUtilTest, GetProgramVersionReadsInstalledOrSiblingProgram) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string exe(self, static_cast<size_t>(n));
  // The running test program's own name, looked up beside it, must give the version built into it.
  EXPECT_EQ(GetProgramVersion(BaseName(exe)), ProgramVersion());  // beside the running program

  ServiceSettings s = *Settings();
  s.InstallPath = root_.Under("/install");
  ReplaceSettings(s);
  // Pieced together at run time, so that this test program does not carry the marker itself.
  root_.WriteFile("/install/bvnntp", std::string("\x7f" "ELF junk BVK") + "VERSION:2.5.1" + '\0' + " more");
  // The version is the text after the marker, up to the terminating NUL byte.
  EXPECT_EQ(GetProgramVersion("bvnntp"), "2.5.1");
  root_.WriteFile("/install/plain", "no version here");
  EXPECT_EQ(GetProgramVersion("plain"), "");
  EXPECT_EQ(GetProgramVersion("missing"), "");
  // A name with a directory part is refused, even though it would reach the same installed file.
  EXPECT_EQ(GetProgramVersion("../install/bvnntp"), "");
}

// A program of a name no other process has: a link to sleep(1) named after this test's pid.
TEST(FindProcessId, FindsTheProgramOfThatName) {
  testing::TestRoot root;
  const std::string name = "bvkfind" + std::to_string(::getpid());
  const std::string link = root.Under("/" + name);
  ASSERT_EQ(::symlink("/bin/sleep", link.c_str()), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(link.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int found = 0;
  // Polls up to 200 times at 10 ms each, about two seconds, since the child may not have exec'd
  // yet.
  for (int tries = 0; tries < 200 && found == 0; ++tries) {  // until the child has exec'd
    found = FindProcessId(name);
    if (found == 0) ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(found, child);
  EXPECT_EQ(FindProcessId("no-such-program-here"), 0);
  EXPECT_EQ(FindProcessId(""), 0);
}

}  // namespace
}  // namespace bvk
