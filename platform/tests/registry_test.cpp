/*
 * Tests a registry kept as REGEDIT4 text files, one per hive, under the test root. It covers
 * values of each type read back, case-insensitive key and value names, key creation, listing and
 * deletion, parsing of hand-written files, and refusals on a corrupt hive. RegistryKey opens a key
 * and queries or changes it, while HiveSnapshot reads the hive once and answers from that read
 * through KeyValues. A corrupt or unreadable hive is reported with its line and reason and is not
 * written. Two processes writing at once keep each other's values.
 */
#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace bvk {
namespace {

// The tests use this path under HKEY_LOCAL_MACHINE unless they need another.
constexpr const char* kKey = "Software\\Test\\Params";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool PathExistsForTest(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Bytes 1 to 255, so a string value round-trips every byte but NUL, including quotes, backslashes,
// line breaks and bytes above ASCII.
std::string EveryByteButNul() {
  std::string s;
  for (int c = 1; c < 256; ++c) s.push_back(char(c));
  return s;
}

TEST(RegistryTest, ValuesRoundTripWithTheirTypes) {
  testing::TestRoot root;
  struct Case {
    std::string name;
    RegValue value;
  } cases[] = {
      {"Plain", {kRegSz, "c:\\path with \"quotes\""}},
      {"Empty", {kRegSz, ""}},
      {"Utf8", {kRegSz, "Gr\xC3\xBC\xC3\x9F" "e"}},
      {"AllBytes", {kRegSz, EveryByteButNul()}},
      {"Lines", {kRegSz, "one\r\ntwo\n"}},
      {"Number", {kRegDword, std::string("\x78\x56\x34\x12", 4)}},
      {"Bytes", {kRegBinary, std::string("\0\x01\xff", 3)}},
      {"NoBytes", {kRegBinary, ""}},
      {"", {kRegSz, "default value"}},
  };
  RegistryKey key;
  ASSERT_TRUE(key.Create(Hive::kLocalMachine, kKey));
  for (const auto& c : cases) ASSERT_TRUE(key.SetValue(c.name, c.value)) << c.name;

  // A second handle opens the key afresh, so the reads go through a different RegistryKey than the
  // writes.
  RegistryKey again;
  ASSERT_TRUE(again.Open(Hive::kLocalMachine, kKey));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegValue v;
    ASSERT_TRUE(again.QueryValue(c.name, v));
    EXPECT_EQ(v.type, c.value.type);
    EXPECT_EQ(v.data, c.value.data);
  }
  // "Number" holds the bytes 78 56 34 12, which QueryDword reads as 0x12345678, lowest byte first;
  // the typed queries refuse a value of another type.
  uint32_t n = 0;
  EXPECT_TRUE(again.QueryDword("Number", n));
  EXPECT_EQ(n, 0x12345678u);
  std::string text;
  EXPECT_FALSE(again.QueryString("Number", text));
  EXPECT_FALSE(again.QueryDword("Plain", n));
  RegValue missing;
  EXPECT_FALSE(again.QueryValue("Missing", missing));
  // A string with a NUL byte and a value name with a line break are both refused.
  EXPECT_FALSE(again.SetString("Nul", std::string("a\0b", 3)));
  EXPECT_FALSE(again.SetString("bad\nname", "x"));
}

TEST(RegistryTest, NamesIgnoreCase) {
  testing::TestRoot root;
  RegistryKey key;
  ASSERT_TRUE(key.Create(Hive::kLocalMachine, "System\\CurrentControlSet\\Services\\Svc"));
  ASSERT_TRUE(key.SetDword("LogLevel", 3));
  // Names ignore case, so this overwrites the value set above.
  ASSERT_TRUE(key.SetDword("LOGLEVEL", 5));  // the same value

  RegistryKey other;
  ASSERT_TRUE(other.Open(Hive::kLocalMachine, "SYSTEM\\currentcontrolset\\services\\SVC"));
  uint32_t n = 0;
  ASSERT_TRUE(other.QueryDword("loglevel", n));
  EXPECT_EQ(n, 5u);
  std::vector<std::string> names;
  ASSERT_TRUE(other.EnumValues(names));
  // The value keeps the spelling of its first write, "LogLevel", though its data came from the
  // second.
  EXPECT_EQ(names, std::vector<std::string>{"LogLevel"});
}

TEST(RegistryTest, KeysAreCreatedEnumeratedAndDeleted) {
  testing::TestRoot root;
  RegistryKey key;
  // Open does not create a key, while Create makes every missing key on the way, so A and A\B
  // exist after the next call.
  EXPECT_FALSE(key.Open(Hive::kLocalMachine, "A\\B"));
  ASSERT_TRUE(key.Create(Hive::kLocalMachine, "A\\B\\C"));
  ASSERT_TRUE(key.Create(Hive::kLocalMachine, "A\\D"));
  // "a\b" names the same keys as "A\B", so E joins C under B instead of making new keys.
  ASSERT_TRUE(key.Create(Hive::kLocalMachine, "a\\b\\E"));

  RegistryKey a;
  ASSERT_TRUE(a.Open(Hive::kLocalMachine, "A"));
  std::vector<std::string> names;
  ASSERT_TRUE(a.EnumSubkeys(names));
  // Only the direct subkeys B and D are listed, each in its first spelling.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "D"}));
  RegistryKey top;
  // An empty path opens the hive's root, whose only subkey is A.
  ASSERT_TRUE(top.Open(Hive::kLocalMachine, ""));
  ASSERT_TRUE(top.EnumSubkeys(names));
  EXPECT_EQ(names, std::vector<std::string>{"A"});

  RegistryKey c;
  ASSERT_TRUE(c.Open(Hive::kLocalMachine, "A\\B\\C"));
  ASSERT_TRUE(c.SetString("v", "1"));
  EXPECT_TRUE(c.DeleteValue("V"));
  // Deleting a value ignores case, and a second delete of the same value fails.
  EXPECT_FALSE(c.DeleteValue("V"));

  // Deleting B also removes its subkeys C and E. A second delete fails, and the handle c, still
  // open on C, can no longer write.
  EXPECT_TRUE(DeleteRegistryKey(Hive::kLocalMachine, "a\\B"));
  EXPECT_FALSE(DeleteRegistryKey(Hive::kLocalMachine, "A\\B"));
  EXPECT_FALSE(key.Open(Hive::kLocalMachine, "A\\B\\C"));
  EXPECT_FALSE(c.SetString("v", "1"));  // its key is gone
  EXPECT_TRUE(key.Open(Hive::kLocalMachine, "A\\D"));
}

TEST(RegistryTest, HivesAreSeparateFiles) {
  testing::TestRoot root;
  RegistryKey machine, user;
  ASSERT_TRUE(machine.Create(Hive::kLocalMachine, kKey));
  ASSERT_TRUE(machine.SetString("Where", "machine"));
  ASSERT_TRUE(user.Create(Hive::kCurrentUser, kKey));
  ASSERT_TRUE(user.SetString("Where", "user"));
  // HivePath gives each hive its own file under the test root, the machine hive under etc and the
  // user hive under home, so the two values named "Where" stay apart.
  EXPECT_EQ(HivePath(Hive::kLocalMachine), root.Under("/etc/brantovik/registry.reg"));
  EXPECT_EQ(HivePath(Hive::kCurrentUser), root.Under("/home/.config/brantovik/registry.reg"));
  std::string text;
  ASSERT_TRUE(machine.QueryString("where", text));
  EXPECT_EQ(text, "machine");
  ASSERT_TRUE(user.QueryString("where", text));
  EXPECT_EQ(text, "user");
}

TEST(RegistryTest, ReadsHandWrittenFiles) {
  testing::TestRoot root;
  // The text has CRLF line ends, a comment, and a hex list that continues on the next line after a
  // trailing backslash. In hex(1), the trailing 00 is dropped when read as a string, so 41,42,00
  // reads as "AB"; dword:00000077 is hexadecimal, 119 in decimal.
  root.WriteFile("/etc/brantovik/registry.reg",
                 "REGEDIT4\r\n\r\n"
                 "; comment\r\n"
                 "[HKEY_LOCAL_MACHINE\\Software\\Test\\Params]\r\n"
                 "\"Path\"=\"c:\\\\brantovik\"\r\n"
                 "\"Port\"=dword:00000077\r\n"
                 "\"Blob\"=hex:01,02,\\\r\n"
                 "  03,04\r\n"
                 "\"Text\"=hex(1):41,42,00\r\n");
  RegistryKey key;
  ASSERT_TRUE(key.Open(Hive::kLocalMachine, kKey));
  std::string text;
  uint32_t n = 0;
  RegValue blob;
  ASSERT_TRUE(key.QueryString("Path", text));
  EXPECT_EQ(text, "c:\\brantovik");
  ASSERT_TRUE(key.QueryDword("Port", n));
  EXPECT_EQ(n, 119u);
  ASSERT_TRUE(key.QueryValue("Blob", blob));
  EXPECT_EQ(blob.data, "\x01\x02\x03\x04");
  ASSERT_TRUE(key.QueryString("Text", text));
  EXPECT_EQ(text, "AB");
  RegistryKey parent;
  // Software has no section of its own, yet it opens because a subkey lies under it.
  EXPECT_TRUE(parent.Open(Hive::kLocalMachine, "Software"));  // implied by its subkey
}

TEST(RegistryTest, ACorruptHiveNamesItsLineAndIsNeverRewritten) {
  const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test\\Params]\n\"Port\"=dword:00000077\n";
  struct Case {
    std::string body;
    std::string problem;
  } cases[] = {
      {"", "line 1: the file is empty (its first line must be REGEDIT4)"},
      {"not a registry file\n", "line 1: the first line is not REGEDIT4"},
      {"REGEDIT4\n\"ValueBeforeKey\"=\"x\"\n", "line 2: value before the first key"},
      {head + "\"HostName\"=\"news.example.org\n", "line 5: missing closing quote"},
      {head + "\"Open=\"x\"\n", "line 5: '=' expected after the value name"},
      {head + "\"Flags\"=dword:2\n", "line 5: a dword needs exactly 8 hex digits"},
      {head + "\"Flags\"=dword:0000002g\n", "line 5: a dword needs exactly 8 hex digits"},
      {head + "\"Flags\"=dword:00000020 \n", "line 5: trailing blank after the value"},
      {head + "\"UseSpecialIP\"=\"127.0.0.1\" \r\n", "line 5: trailing blank after the value"},
      {head + "\"UseSpecialIP\"=\"127.0.0.1\";x\n", "line 5: text after the value"},
      {head + "\"LogPath\"=\"C:\\temp\"\n", "line 5: unknown escape \\t"},
      {head + "Port=dword:00000077\n", "line 5: neither a key, a value nor a comment"},
      {head + "\"Port\"=77\n", "line 5: unknown kind of value (a quoted text, dword:, hex: or hex(type): expected)"},
      {head + "\"Blob\"=hex:0g\n", "line 5: hex data is no list of hex bytes"},
      {head + "[HKEY_LOCAL_MACHINE\\Software\n", "line 5: key without its closing ']'"},
      {head + "[HKEY_LOCAL_MACHINE\\Software] \n", "line 5: trailing blank after the key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Test\\Params]\n", "line 2: key outside HKEY_LOCAL_MACHINE"},
      // Continued hex data counts the lines of the file, not of the values.
      {head + "\"Blob\"=hex:01,\\\n  02\n\"Bad\n", "line 7: missing closing quote in the value name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case gets a fresh TestRoot, so the bad file is the only hive present.
    testing::TestRoot root;
    const std::string path = root.Under("/etc/brantovik/registry.reg");
    root.WriteFile("/etc/brantovik/registry.reg", c.body);
    std::string problem;
    // ProbeHive and HiveSnapshot must both report kCorrupt with the same line and reason.
    EXPECT_EQ(ProbeHive(Hive::kLocalMachine, &problem), HiveState::kCorrupt);
    EXPECT_EQ(problem, c.problem);
    HiveSnapshot snapshot(Hive::kLocalMachine);
    EXPECT_EQ(snapshot.State(), HiveState::kCorrupt);
    EXPECT_FALSE(snapshot.Usable());
    EXPECT_EQ(snapshot.Problem(), c.problem);
    KeyValues values;
    EXPECT_FALSE(snapshot.ReadKey(kKey, values));
    RegistryKey key;
    EXPECT_FALSE(key.Open(Hive::kLocalMachine, kKey));
    // A write would replace the admin's file with the little it holds: it fails instead.
    EXPECT_FALSE(key.Create(Hive::kLocalMachine, kKey));
    // Deleting fails too; afterwards the file holds exactly what was written, and no ".bad" copy
    // sits next to it.
    EXPECT_FALSE(DeleteRegistryKey(Hive::kLocalMachine, "Software"));
    EXPECT_EQ(ReadFile(path), c.body);
    EXPECT_FALSE(PathExistsForTest(path + ".bad"));
  }
}

TEST(RegistryTest, WhatAHandMayWriteStillReads) {
  testing::TestRoot root;
  // Lines of only blanks, escaped quotes and backslashes inside a value, "@" for the default value
  // and blanks around hex bytes are all accepted.
  root.WriteFile("/etc/brantovik/registry.reg",
                 "REGEDIT4\r\n\r\n; a comment\r\n   \r\n[HKEY_LOCAL_MACHINE\\Software\\Test\\Params]\r\n"
                 "\"Path\"=\"a \\\"b\\\" \\\\c\"\r\n@=\"default\"\r\n\"Blob\"=hex:01, 02 ,03\r\n");
  HiveSnapshot snapshot(Hive::kLocalMachine);
  EXPECT_EQ(snapshot.State(), HiveState::kReadable);
  KeyValues values;
  ASSERT_TRUE(snapshot.ReadKey(kKey, values));
  std::string text;
  ASSERT_TRUE(values.QueryString("Path", text));
  EXPECT_EQ(text, "a \"b\" \\c");
  ASSERT_TRUE(values.QueryString("", text));
  EXPECT_EQ(text, "default");
}

TEST(RegistryTest, AMissingHiveReadsAsEmptyAndAnUnusableOneSaysWhy) {
  {
    testing::TestRoot root;
    HiveSnapshot snapshot(Hive::kLocalMachine);
    // A missing file is usable and has no problem text; its state is kMissing, not an error.
    EXPECT_EQ(snapshot.State(), HiveState::kMissing);
    EXPECT_TRUE(snapshot.Usable());
    EXPECT_EQ(snapshot.Problem(), "");
    RegistryKey key;  // a new root's first write makes the file
    ASSERT_TRUE(key.Create(Hive::kLocalMachine, kKey));
    EXPECT_TRUE(key.SetDword("Port", 119));
  }
  {
    testing::TestRoot root;
    root.WriteFile("/etc/brantovik/registry.reg/inside", "");  // a folder in the file's place
    HiveSnapshot snapshot(Hive::kLocalMachine);
    EXPECT_EQ(snapshot.State(), HiveState::kUnreadable);
    // The unusable state keeps the errno from the read, EISDIR here, with its text as the problem,
    // and writes are refused as they are for a corrupt file.
    EXPECT_EQ(snapshot.Problem(), std::strerror(EISDIR));
    EXPECT_EQ(snapshot.Error(), EISDIR);
    RegistryKey key;
    EXPECT_FALSE(key.Create(Hive::kLocalMachine, kKey));
  }
}

TEST(RegistryTest, SnapshotReadsEveryKeyFromOneRead) {
  testing::TestRoot root;
  RegistryKey params, other;
  ASSERT_TRUE(params.Create(Hive::kLocalMachine, kKey));
  ASSERT_TRUE(params.SetString("Path", "/srv"));
  ASSERT_TRUE(params.SetDword("Port", 119));
  ASSERT_TRUE(params.SetBinary("Blob", "\x01"));
  ASSERT_TRUE(other.Create(Hive::kLocalMachine, "Software\\Other"));
  ASSERT_TRUE(other.SetString("Domain", "example.org"));

  // The snapshot reads the file here. The writes below reach the file but not this read, so "Path"
  // still reads "/srv" and "Late" is absent.
  HiveSnapshot snapshot(Hive::kLocalMachine);
  // Changes after the read are not seen by it.
  ASSERT_TRUE(params.SetString("Path", "/changed"));
  ASSERT_TRUE(params.SetDword("Late", 1));

  KeyValues values;
  ASSERT_TRUE(snapshot.ReadKey("SOFTWARE\\test\\params", values));
  std::string text;
  uint32_t n = 0;
  RegValue blob;
  ASSERT_TRUE(values.QueryString("path", text));
  EXPECT_EQ(text, "/srv");
  ASSERT_TRUE(values.QueryDword("PORT", n));
  EXPECT_EQ(n, 119u);
  ASSERT_TRUE(values.QueryValue("Blob", blob));
  EXPECT_EQ(blob.type, kRegBinary);
  EXPECT_FALSE(values.QueryString("Port", text));  // the typed queries keep their types
  EXPECT_FALSE(values.QueryDword("Path", n));
  EXPECT_FALSE(values.QueryDword("Blob", n));
  EXPECT_FALSE(values.QueryDword("Late", n));
  // Exactly the three values set before the read are listed, with "Path", the first one set, in
  // front.
  ASSERT_EQ(values.Values().size(), 3u);
  EXPECT_EQ(values.Values()[0].first, "Path");

  ASSERT_TRUE(snapshot.ReadKey("Software\\Other", values));
  ASSERT_TRUE(values.QueryString("Domain", text));
  EXPECT_EQ(text, "example.org");
  // A key implied by its subkey exists without values; a missing key does not exist.
  ASSERT_TRUE(snapshot.ReadKey("Software", values));
  EXPECT_TRUE(values.Values().empty());
  EXPECT_FALSE(snapshot.ReadKey("Software\\Missing", values));
  // Key names match whole path parts, so "Te" does not find "Test".
  EXPECT_FALSE(snapshot.ReadKey("Software\\Te", values));
}

TEST(RegistryTest, SnapshotOfAMissingOrCorruptHiveIsEmpty) {
  // The empty body is never written, so it stands for a missing file, and the second body is
  // corrupt; both give no keys, yet the root still reads.
  for (const char* body : {"", "REGEDIT4\n\"ValueBeforeKey\"=\"x\"\n"}) {
    SCOPED_TRACE(body);
    testing::TestRoot root;
    if (*body) root.WriteFile("/etc/brantovik/registry.reg", body);
    HiveSnapshot snapshot(Hive::kLocalMachine);
    KeyValues values;
    EXPECT_FALSE(snapshot.ReadKey(kKey, values));
    EXPECT_TRUE(snapshot.ReadKey("", values));  // the root always exists
  }
}

TEST(RegistryTest, ConcurrentWritersKeepEveryValue) {
  testing::TestRoot root;
  constexpr int kWrites = 200;
  {
    RegistryKey key;
    ASSERT_TRUE(key.Create(Hive::kLocalMachine, kKey));
  }
  // Two children write 200 distinct values each to the same key at once. If a write replaced the
  // file from a stale read, names would be lost and the count below would fall short of 400.
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      RegistryKey key;
      bool ok = key.Open(Hive::kLocalMachine, kKey);
      // A child stops at its first failed write and exits with 1, so the parent sees it.
      for (int i = 0; ok && i < kWrites; ++i)
        ok = key.SetString("p" + std::to_string(p) + "_" + std::to_string(i), std::to_string(i));
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryKey key;
  ASSERT_TRUE(key.Open(Hive::kLocalMachine, kKey));
  std::vector<std::string> names;
  ASSERT_TRUE(key.EnumValues(names));
  // 2 × 200 gives 400 names, and each must hold the number it was written with.
  EXPECT_EQ(names.size(), size_t(2 * kWrites));
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kWrites; ++i) {
      std::string text;
      ASSERT_TRUE(key.QueryString("p" + std::to_string(p) + "_" + std::to_string(i), text));
      EXPECT_EQ(text, std::to_string(i));
    }
}

}  // namespace
}  // namespace bvk
