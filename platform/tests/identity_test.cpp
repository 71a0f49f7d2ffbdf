// Root taking the identity of the owner of the folders it is about to work on, in a child process
// each time: the switch cannot be undone.
#include "platform/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

using testing::kNobodyGid;
using testing::kNobodyUid;

TEST(IdentitySwitch, RootBecomesTheOwnerOfTheFoldersForGood) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TestRoot root;
  const std::string news = root.Under("/news"), groups = root.Under("/groups"),
                    mine = root.Under("/mine"), missing = root.Under("/missing");
  for (const std::string& dir : {news, groups, mine}) ASSERT_TRUE(MakeDirectory(dir));
  for (const std::string& dir : {news, groups}) {
    ASSERT_EQ(::chown(dir.c_str(), kNobodyUid, kNobodyGid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  }
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);

  // The owner's: its identity, no way back, and new files withheld from others as the folder is.
  EXPECT_TRUE(testing::InChildProcess([&] {
    ::umask(022);
    const IdentitySwitch s = BecomeOwnerOfFolders({news, missing, groups});
    const mode_t mask = ::umask(0);
    gid_t extra[4];
    return s.switched && s.error.empty() && ::geteuid() == kNobodyUid && ::getuid() == kNobodyUid &&
           ::getegid() == kNobodyGid && ::getgid() == kNobodyGid && ::setuid(0) != 0 &&
           ::getgroups(4, extra) <= 1 && (mask & 027) == 027 &&
           ::access(news.c_str(), R_OK | W_OK | X_OK) == 0;
  }));
  // Root's folders, or none that exist: root stays root.
  EXPECT_TRUE(testing::InChildProcess([&] {
    const IdentitySwitch a = BecomeOwnerOfFolders({mine});
    const IdentitySwitch b = BecomeOwnerOfFolders({missing});
    return !a.switched && a.error.empty() && !b.switched && b.error.empty() && ::geteuid() == 0;
  }));
  // Folders of two users: refused, and nothing changes.
  EXPECT_TRUE(testing::InChildProcess([&] {
    const IdentitySwitch s = BecomeOwnerOfFolders({news, mine});
    return !s.switched && s.error == "The folders " + news + " and " + mine +
                                         " belong to different users" && ::geteuid() == 0;
  }));
}

TEST(IdentitySwitch, AnotherUserIsLeftAsItIs) {
  testing::TestRoot root;
  const std::string dir = root.Under("/db");
  ASSERT_TRUE(MakeDirectory(dir));
  auto check = [&] {
    const uid_t before = ::geteuid();
    const IdentitySwitch s = BecomeOwnerOfFolders({dir});
    return !s.switched && s.error.empty() && ::geteuid() == before;
  };
  EXPECT_TRUE(::geteuid() == 0 ? testing::InChildProcessAsNobody(check) : check());
}

}  // namespace
}  // namespace bvk
