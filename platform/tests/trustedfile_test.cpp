/*
 * Checks that IsTrustedFile accepts a file only when root, or the calling account itself, owns the
 * file and every folder on its way, and no group or other user may write them except in a sticky
 * folder. Each case gets its own folder under a test root. Relative paths, "..", missing files,
 * folders and symbolic links are then tried against those folders, and a child process that runs
 * as nobody checks its own file.
 */
#include "platform/trustedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// A root tool trusts a settings file only where nobody but root could have written it; the
// service's account (here nobody) owning any part of the way makes it untrusted.
TEST(TrustedFile, OnlyRootOrTheCallerMayHaveWrittenIt) {
  // Giving files to nobody with chown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  testing::TestRoot root;
  const std::string top = root.Path();
  // The folder above the case folders must not be open itself, or every case would be untrusted.
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  const uid_t nobody = testing::kNobodyUid;
  struct Case {
    const char* name;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t fileOwner;
    mode_t fileMode;
    bool trusted;
  } cases[] = {
      {"root's", 0, 0755, 0, 0644, true},
      {"the account's file", 0, 0755, nobody, 0644, false},
      {"group-writable", 0, 0755, 0, 0664, false},
      {"others-writable", 0, 0755, 0, 0646, false},
      {"the account's folder", nobody, 0755, 0, 0644, false},
      {"open folder", 0, 0777, 0, 0644, false},
      {"sticky open folder", 0, 01777, 0, 0644, true},
      {"sticky folder, the account's file", 0, 01777, nobody, 0644, false},
  };
  // The folders are numbered in case order: d0 is root's, d1 holds the account's file, and d4
  // belongs to the account.
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = top + "/d" + std::to_string(n++);
    const std::string file = dir + "/registry.reg";
    ASSERT_TRUE(MakeDirectory(dir));
    ASSERT_TRUE(WriteFileAtomic(file, "REGEDIT4\n"));
    // Owner and mode are set after the file is written, so the mode the writer picked plays no
    // part.
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chown(dir.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.folderMode), 0);
    EXPECT_EQ(IsTrustedFile(file), c.trusted) << c.name;
  }
  EXPECT_FALSE(IsTrustedFile(top + "/d0/missing.reg"));
  EXPECT_FALSE(IsTrustedFile(top + "/d0")) << "a folder is no file";
  EXPECT_FALSE(IsTrustedFile("d0/registry.reg")) << "relative";
  // The path goes through d4, the account's folder, before coming back to d0; the ".." is refused
  // outright.
  EXPECT_FALSE(IsTrustedFile(top + "/d4/../d0/registry.reg")) << "walked back out of the account's folder";

  // Links are judged by where they lead.
  ASSERT_EQ(symlink((top + "/d0").c_str(), (top + "/to-root").c_str()), 0);
  // This link resolves into d4, the account's folder.
  ASSERT_EQ(symlink((top + "/d4").c_str(), (top + "/to-account").c_str()), 0);
  // The link sits in root's folder d0 but leads to the file in d1, which belongs to nobody.
  ASSERT_EQ(symlink((top + "/d1/registry.reg").c_str(), (top + "/d0/link.reg").c_str()), 0);
  EXPECT_TRUE(IsTrustedFile(top + "/to-root/registry.reg"));
  EXPECT_FALSE(IsTrustedFile(top + "/to-account/registry.reg"));
  EXPECT_FALSE(IsTrustedFile(top + "/d0/link.reg")) << "a link to the account's file";

  // An ordinary user trusts its own file as well as root's.
  const std::string own = top + "/d1/registry.reg";
  // For a process running as nobody, the file in d1 is its own, and d1 itself is root's with mode
  // 0755.
  EXPECT_TRUE(testing::InChildProcessAsNobody([&] {
    return IsTrustedFile(own) && IsTrustedFile(top + "/d0/registry.reg");
  }));
}

}  // namespace
}  // namespace bvk
