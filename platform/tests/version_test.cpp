/*
 * Checks that the version text built into a binary can be read back, both from the running program
 * and from a program file found by path. Also checks that the marker is found in arbitrary files:
 * split across read blocks, after a stray marker, and not at all when the text or its closing NUL
 * is missing.
 */
#include "platform/version.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(VersionTest, ProgramsCarryTheirVersion) {
  // Matches the BVK_VERSION this build defines.
  EXPECT_EQ(ProgramVersion(), "1.0.0");
  std::string version;
  // /proc/self/exe is the running test program's own file.
  ASSERT_TRUE(ReadProgramVersion("/proc/self/exe", version));
  EXPECT_EQ(version, "1.0.0");
  ASSERT_TRUE(ReadProgramVersion(testing::BinDir() + "/platform_tests", version));
  EXPECT_EQ(version, "1.0.0");
}

// The "across blocks" case puts 65536 - 5 bytes first, so the marker's first five characters end
// the first 65536-byte read and the rest starts the next one.
TEST(VersionTest, FindsTheMarkerAnywhereInAFile) {
  testing::TestRoot root;
  const std::string marker = "BVKVERSION:";
  struct Case {
    std::string name;
    std::string content;
    bool found;
    std::string version;
  } cases[] = {
      {"plain", "junk" + marker + "2.3.4" + std::string(1, '\0') + "tail", true, "2.3.4"},
      {"across blocks", std::string(65536 - 5, 'x') + marker + "9.8" + std::string(1, '\0'), true,
       "9.8"},
      {"stray marker first", marker + std::string(1, '\0') + marker + "1.2" + std::string(1, '\0'),
       true, "1.2"},
      {"no text", marker + std::string(1, '\0'), false, ""},
      {"unterminated", "x" + marker + "1.0", false, ""},
      {"none", "nothing here", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for each case.
    root.WriteFile("/f", c.content);
    std::string version;
    EXPECT_EQ(ReadProgramVersion(root.Under("/f"), version), c.found);
    if (c.found) {
      EXPECT_EQ(version, c.version);
    }
  }
  std::string version;
  // A file that cannot be opened reads as no version.
  EXPECT_FALSE(ReadProgramVersion(root.Under("/missing"), version));
}

}  // namespace
}  // namespace bvk
