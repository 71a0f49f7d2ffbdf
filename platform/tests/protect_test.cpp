/*
 * Tests protecting a password so that it fits a fixed-width field. It covers round trips, refusals
 * of what cannot fit, different results from two protections of one value, detection of changed
 * bytes, and the key file. Each test makes a TestRoot first, since ProtectSecret creates or reads
 * the key under it. A fresh root means a fresh key, and forked processes racing to create the key
 * must end with one key that all their values decode with.
 */
#include "platform/protect.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace bvk {
namespace {

std::string PrintablePassword(size_t n) {
  std::string s;
  // Steps of 37 through the 95 printable ASCII characters give a varied password of any length:
  // position 0 is ' ', position 1 is 'E' and position 2 is 'j'.
  for (size_t i = 0; i < n; ++i) s.push_back(char(0x20 + (i * 37) % 95));
  return s;
}

std::string KeyFile(const testing::TestRoot& root) { return root.Under("/etc/brantovik/secret.key"); }

TEST(ProtectTest, RoundTripsEveryLengthOfThePasswordFields) {
  testing::TestRoot root;
  // 49 is the longest password for a 50-wide field. An empty password gives an empty result, and
  // every other stored form is at most 49 bytes and has no NUL byte.
  for (size_t n = 0; n <= 49; ++n) {
    std::string plain = PrintablePassword(n);
    std::string stored = ProtectSecret(plain, 50);
    SCOPED_TRACE(n);
    if (n == 0) {
      EXPECT_EQ(stored, "");
      continue;
    }
    ASSERT_FALSE(stored.empty());
    EXPECT_LE(stored.size(), 49u);
    EXPECT_EQ(stored.find('\0'), std::string::npos);
    EXPECT_NE(stored, plain);
    EXPECT_TRUE(IsProtectedSecret(stored));
    std::string back;
    ASSERT_TRUE(UnprotectSecret(stored, back));
    EXPECT_EQ(back, plain);
  }
}

TEST(ProtectTest, RoundTripsNonAsciiBytesAndOtherWidths) {
  testing::TestRoot root;
  struct Case {
    std::string plain;
    size_t width;
  } cases[] = {
      {"p\xC3\xA4sswort", 50},       // UTF-8
      {std::string(40, '\xff'), 50},  // every byte above ASCII
      {"tab\there", 51},
      {PrintablePassword(127), 128},
      {"x", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    std::string stored = ProtectSecret(c.plain, c.width);
    ASSERT_FALSE(stored.empty());
    EXPECT_LT(stored.size(), c.width);
    EXPECT_EQ(stored.find('\0'), std::string::npos);
    std::string back;
    ASSERT_TRUE(UnprotectSecret(stored, back));
    EXPECT_EQ(back, c.plain);
  }
}

TEST(ProtectTest, RefusesWhatCannotFit) {
  testing::TestRoot root;
  // 49 bytes above ASCII do not fit in 50, although 40 do. A NUL inside the password and a width
  // of 5 are refused as well, each with an empty result.
  EXPECT_EQ(ProtectSecret(std::string(49, '\xff'), 50), "");
  EXPECT_EQ(ProtectSecret(std::string("a\0b", 3), 50), "");
  EXPECT_EQ(ProtectSecret("x", 5), "");
}

TEST(ProtectTest, SamePasswordGivesDifferentForms) {
  testing::TestRoot root;
  EXPECT_NE(ProtectSecret("secret", 50), ProtectSecret("secret", 50));
}

TEST(ProtectTest, ClearValuesAreNotTakenAsProtected) {
  testing::TestRoot root;
  for (const std::string& clear : {std::string(), std::string("secret"), std::string("\x01"),
                                   PrintablePassword(49), std::string("\x01secret")}) {
    SCOPED_TRACE(clear);
    // A clear value may look protected, but it must then fail to unprotect; below, a failed
    // unprotect leaves out as it was.
    EXPECT_FALSE(IsProtectedSecret(clear) && [&] {
      std::string out;
      return UnprotectSecret(clear, out);
    }());
  }
  std::string out = "unchanged";
  EXPECT_FALSE(UnprotectSecret("secret", out));
  EXPECT_EQ(out, "unchanged");
}

TEST(ProtectTest, DetectsTampering) {
  testing::TestRoot root;
  for (size_t n : {5, 20, 49}) {
    std::string stored = ProtectSecret(PrintablePassword(n), 50);
    // Byte 0 is left as it is. Each later byte is raised by one, with 255 wrapping to 1, so no NUL
    // is introduced.
    for (size_t i = 1; i < stored.size(); ++i) {
      std::string changed = stored;
      changed[i] = char(uint8_t(changed[i]) == 255 ? 1 : uint8_t(changed[i]) + 1);
      std::string out;
      EXPECT_FALSE(UnprotectSecret(changed, out)) << "length " << n << " byte " << i;
    }
  }
}

TEST(ProtectTest, KeyFileIsPrivateAndStaysTheSame) {
  testing::TestRoot root;
  std::string stored = ProtectSecret("secret", 50);
  struct stat st {};
  ASSERT_EQ(stat(KeyFile(root).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key is 32 raw bytes readable only by its owner, and the value protected before the stat
  // still unprotects with it.
  EXPECT_EQ(st.st_size, 32);
  std::string back;
  ASSERT_TRUE(UnprotectSecret(stored, back));
  EXPECT_EQ(back, "secret");
}

TEST(ProtectTest, AnotherKeyCannotReadTheValue) {
  std::string stored;
  {
    testing::TestRoot first;
    // The key made under the first root goes with that root; the second root makes a new key,
    // which cannot read the value.
    stored = ProtectSecret("secret", 50);
  }
  testing::TestRoot second;
  std::string out;
  EXPECT_FALSE(UnprotectSecret(stored, out));
}

TEST(ProtectTest, RacingProcessesAgreeOnOneKey) {
  testing::TestRoot root;
  constexpr int kChildren = 8;
  pid_t pids[kChildren];
  std::string results = root.Path() + "/results";
  for (int i = 0; i < kChildren; ++i) {
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      // Each child protects its own text and exits with 1 when protection fails. The parent then
      // needs every result to unprotect with the one key left on disk.
      std::string stored = ProtectSecret("child" + std::to_string(i), 50);
      std::ofstream(results + std::to_string(i), std::ios::binary) << stored;
      _exit(stored.empty() ? 1 : 0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kChildren; ++i) {
    std::ifstream in(results + std::to_string(i), std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    std::string back;
    ASSERT_TRUE(UnprotectSecret(stored, back)) << i;
    EXPECT_EQ(back, "child" + std::to_string(i));
  }
}

}  // namespace
}  // namespace bvk
