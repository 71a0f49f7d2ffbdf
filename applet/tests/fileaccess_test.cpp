/*
 * Tests the check of which service files the running user can read or change, and the text built
 * from its result. The first test fills a ServiceFileAccess by hand and looks for fixed phrases in
 * DescribeFileAccess. The second builds folders with chosen modes under a test root, then runs
 * CheckServiceFileAccess as root and, in child processes, as nobody.
 */
#include "applet/fileaccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk::applet {
namespace {

TEST(FileAccess, TheTextNamesEachFileWhatFailsAndWhoCan) {
  ServiceFileAccess access;
  // Each problem is path, cannot-read, cannot-write, so the second file can be read but not
  // changed, matching its expected line below.
  access.problems = {{"/etc/brantovik/registry.reg", true, true}, {"/etc/brantovik/feeds.dat", false, true}};
  access.group = "brantovik";
  access.settingsUnreadable = true;
  const std::string text = DescribeFileAccess(access, "ulla");
  for (const char* part : {"As the user 'ulla'", "/etc/brantovik/registry.reg: cannot be read or changed\n",
                           "/etc/brantovik/feeds.dat: cannot be changed\n", "but not its settings",
                           "sudo bvkctl", "the group 'brantovik'", "Connect on the System card"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // The group root adds nothing to "as root".
  access.group = "root";
  access.settingsUnreadable = false;
  EXPECT_EQ(DescribeFileAccess(access, "ulla").find("group"), std::string::npos);
  EXPECT_EQ(DescribeFileAccess(access, "ulla").find("but not its settings"), std::string::npos);
}

// As an ordinary user: the settings folder of the service (0750) hides its files; a file that is
// only missing where the user may write is no problem.
TEST(FileAccess, AnOrdinaryUserMeetsTheServiceFolder) {
  // Skipped unless the effective user is root, because the child processes switch to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  testing::TestRoot root;
  const std::string settings = root.Under("/etc/brantovik");
  const std::string open = root.Under("/home/ulla");
  MakeDirectories(settings);
  MakeDirectories(open);
  root.WriteFile("/etc/brantovik/registry.reg", "REGEDIT4\n");
  // The ancestors are opened to 0755 so that the 0750 settings folder is the only thing keeping
  // another user out.
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.Under("/etc").c_str(), 0755), 0);
  ASSERT_EQ(chmod(settings.c_str(), 0750), 0);
  ASSERT_EQ(chmod(root.Under("/home").c_str(), 0755), 0);
  // Anyone may write here, so a missing file in this folder can be created by nobody.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  // As root nothing is reported, so Any() is false.
  EXPECT_FALSE(CheckServiceFileAccess(settings + "/registry.reg", {settings + "/feeds.dat"}).Any()) << "root";
  EXPECT_TRUE(testing::InChildProcessAsNobody([&] {
    const ServiceFileAccess a = CheckServiceFileAccess(settings + "/registry.reg", {settings + "/feeds.dat"});
    // Nobody cannot enter the 0750 folder, so both files are flagged, the settings count as
    // unreadable, and the group reported is root.
    return a.problems.size() == 2 && a.settingsUnreadable && a.group == "root" && a.problems[0].cannotRead &&
           a.problems[0].cannotWrite && a.problems[1].cannotRead;
  }));
  EXPECT_TRUE(testing::InChildProcessAsNobody([&] {
    // Neither file exists here, yet nothing is reported, since the folder is writable.
    return !CheckServiceFileAccess(open + "/registry.reg", {open + "/feeds.dat"}).Any();
  }));
}

}  // namespace
}  // namespace bvk::applet
