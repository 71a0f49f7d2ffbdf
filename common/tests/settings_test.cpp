/*
 * Tests how the service's settings are read from and written to its registry key, kept as a hive
 * file under a test root, and how the values land in the shared ServiceSettings snapshot that
 * Settings() returns. Most tests start from a snapshot whose ComputerName is "hostpc". They store
 * values through RegistryKey or a REGEDIT4 text, call ReadParameters, WriteParameters or
 * WriteRemoteParameters, and compare fields. A table-driven group checks SettingValues() against
 * an ExpectedValue map written out separately, so a row present in only one of them fails. Further
 * tests cover how cache memory is split, how host addresses are joined, the computer-name lookup,
 * and that another thread sees a reload as a whole.
 */
#include "common/settings.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/cachebudget.h"
#include "common/hostinfo.h"
#include "common/scramble.h"
#include "common/settingvalues.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "platform/registry.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Key of the mail server's parameters: a text "Domain" value here gives the default host name
// "news.<domain>" when HostName itself is not stored.
constexpr const char* kMailKey = "System\\CurrentControlSet\\Services\\HolmarControl\\Parameters";
// Key that holds the autostart entry, named kServiceName, in Windows 95 mode.
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

class SettingsTest : public ::testing::Test {
 protected:
  // With BRANTOVIK_PLATFORM unset, the defaults carry the Windows NT flag. The "hostpc" computer
  // name is what HostName falls back to when nothing else supplies one.
  void SetUp() override {
    unsetenv("BRANTOVIK_PLATFORM");
    ServiceSettings fresh;
    fresh.ComputerName = "hostpc";
    ReplaceSettings(fresh);
  }
  // Unset again so a test that sets "95" does not leak into the next one, and publish an empty
  // snapshot so later suites start without this suite's values.
  void TearDown() override {
    unsetenv("BRANTOVIK_PLATFORM");
    ReplaceSettings(ServiceSettings{});
  }
  // Creates or opens the service's parameters key. EXPECT rather than ASSERT because gtest's
  // ASSERT macros only work in functions returning void.
  RegistryKey Params() {
    RegistryKey key;
    EXPECT_TRUE(key.Create(Hive::kLocalMachine, kParametersKey));
    return key;
  }
  // Changes go to a copy of the current snapshot, which ReplaceSettings then publishes in one
  // step.
  static void Edit(const std::function<void(ServiceSettings&)>& change) {
    ServiceSettings s = *Settings();
    change(s);
    ReplaceSettings(s);
  }
  // Root that the test's absolute paths are mapped into through Under(); the hive file lives
  // inside it as well.
  testing::TestRoot root_;
};

// A machine without the key reads what a new key holds: -install and the panel store those
// values, and a service started before either runs on them.
TEST_F(SettingsTest, MissingKeyGivesTheDefaultsOfANewKey) {
  // First read with no key at all; the second read sees a key that exists but holds only an empty
  // AdminAddress, and the loop requires both to give the same values.
  ASSERT_TRUE(ReadParameters());
  const ServiceSettings absent = *Settings();
  RegistryKey key = Params();
  // An empty AdminAddress equals its default, so the key now exists without changing any expected
  // field.
  ASSERT_TRUE(key.SetString("AdminAddress", ""));
  ASSERT_TRUE(ReadParameters());
  const ServiceSettings empty = *Settings();
  const std::string install = root_.Under("/var/lib/brantovik");
  for (const ServiceSettings* s : {&absent, &empty}) {
    EXPECT_EQ(s->LogLevel, 4u);
    EXPECT_EQ(s->MaxLogTime, 7u);
    EXPECT_EQ(s->Port, 119u);
    EXPECT_EQ(s->LogViewer, "xdg-open");
    EXPECT_EQ(s->InstallPath, install);
    EXPECT_EQ(s->GroupPath, install + "/groups");
    EXPECT_EQ(s->NewsPath, install + "/news");
    EXPECT_EQ(s->TempPath, install + "/temp");
    EXPECT_EQ(s->LogPath, root_.Under("/var/log/brantovik"));
    EXPECT_EQ(s->ConfigPath, root_.Under("/etc/brantovik"));
    EXPECT_EQ(s->HostName, "hostpc");
    EXPECT_EQ(s->LimitData, 1000u);
    EXPECT_EQ(s->UpdateTimer, 180u);
    EXPECT_EQ(s->ExpirationTime, 5u);
    EXPECT_EQ(s->Flags, flags::kWindowsNt);
  }
}

TEST_F(SettingsTest, ValuesWithTheirRules) {
  const std::string install = root_.Under("/var/lib/brantovik");
  auto expectDefaultDirectories = [&](const ServiceSettings& s) {
    EXPECT_EQ(s.InstallPath, install);
    EXPECT_EQ(s.GroupPath, install + "/groups");
    EXPECT_EQ(s.NewsPath, install + "/news");
    EXPECT_EQ(s.TempPath, install + "/temp");
    EXPECT_EQ(s.LogPath, root_.Under("/var/log/brantovik"));
    EXPECT_EQ(s.ConfigPath, root_.Under("/etc/brantovik"));
  };
  // store writes into a fresh parameters key, and may create other keys; check inspects the
  // snapshot after one ReadParameters.
  struct Case {
    const char* name;
    std::function<void(RegistryKey&)> store;
    std::function<void(const ServiceSettings&)> check;
  } cases[] = {
      {"empty key gives the defaults", [](RegistryKey&) {},
       [&](const ServiceSettings& s) {
         expectDefaultDirectories(s);
         EXPECT_EQ(s.LogLevel, 4u);
         EXPECT_EQ(s.LogViewer, "xdg-open");
         EXPECT_EQ(s.LimitData, 1000u);
         EXPECT_EQ(s.UpdateTimer, 180u);
         EXPECT_EQ(s.ExpirationTime, 5u);
         EXPECT_EQ(s.HostName, "hostpc");
         EXPECT_EQ(s.Flags, flags::kWindowsNt);
       }},
      {"trailing slash of InstallPath", [](RegistryKey& k) { k.SetString("InstallPath", "/srv/news/"); },
       [](const ServiceSettings& s) {
         // One trailing slash is dropped, and the derived directories are built from the trimmed
         // path: "/srv/news/" gives "/srv/news", then "/srv/news/groups".
         EXPECT_EQ(s.InstallPath, "/srv/news");
         EXPECT_EQ(s.GroupPath, "/srv/news/groups");
         EXPECT_EQ(s.TempPath, "/srv/news/temp");
       }},
      {"one slash only", [](RegistryKey& k) {
         // Only a single trailing slash goes: "/a//" becomes "/a/", not "/a".
         k.SetString("NewsPath", "/a//");
         k.SetString("LogPath", "/log/");
       },
       [](const ServiceSettings& s) {
         EXPECT_EQ(s.NewsPath, "/a/");
         EXPECT_EQ(s.LogPath, "/log");
       }},
      {"the root directory keeps its slash", [](RegistryKey& k) { k.SetString("InstallPath", "/"); },
       [](const ServiceSettings& s) {
         // "/" keeps its slash, and derived paths do not double it: "/groups", not "//groups".
         EXPECT_EQ(s.InstallPath, "/");
         EXPECT_EQ(s.GroupPath, "/groups");
       }},
      {"ConfigPath ending in a slash", [](RegistryKey& k) {
         // A ConfigPath ending in a slash is not trimmed but replaced by InstallPath plus
         // "/config".
         k.SetString("InstallPath", "/srv/news");
         k.SetString("ConfigPath", "/cfg/");
       },
       [](const ServiceSettings& s) { EXPECT_EQ(s.ConfigPath, "/srv/news/config"); }},
      {"directories stored empty take their defaults", [](RegistryKey& k) {
         // Every directory value and HostName are stored as empty texts.
         for (const char* name : {"InstallPath", "GroupPath", "NewsPath", "TempPath", "LogPath", "ConfigPath"})
           k.SetString(name, "");
         k.SetString("HostName", "");
       },
       [&](const ServiceSettings& s) {
         expectDefaultDirectories(s);
         EXPECT_EQ(s.HostName, "");  // a host name stored empty stays as stored
       }},
      {"ConfigPath as stored", [](RegistryKey& k) { k.SetString("ConfigPath", "/cfg"); },
       [](const ServiceSettings& s) { EXPECT_EQ(s.ConfigPath, "/cfg"); }},
      {"numbers stored as text", [](RegistryKey& k) {
         // Numbers stored with the text type are ignored: "2" leaves LogLevel at 4 and "563"
         // leaves Port at 119.
         k.SetString("LogLevel", "2");
         k.SetString("Port", "563");
       },
       [](const ServiceSettings& s) {
         EXPECT_EQ(s.LogLevel, 4u);
         EXPECT_EQ(s.Port, 119u);
       }},
      {"texts stored as numbers", [](RegistryKey& k) {
         // DWORDs stored under text names are ignored just the same.
         k.SetDword("LogViewer", 1);
         k.SetDword("AdminAddress", 1);
       },
       [](const ServiceSettings& s) {
         EXPECT_EQ(s.LogViewer, "xdg-open");
         EXPECT_EQ(s.AdminAddress, "");
       }},
      {"too long for the field", [](RegistryKey& k) {
         // Widths count the NUL. A 260-character path does not fit the 260-wide field and falls
         // back to the default, as does LogViewer. AdminAddress (128 wide) is cut to 127
         // characters and ODBCLogTable (51 wide) to 50.
         k.SetString("InstallPath", "/" + std::string(259, 'i'));
         k.SetString("LogViewer", std::string(260, 'v'));
         k.SetString("AdminAddress", std::string(200, 'a'));
         k.SetString("ODBCLogTable", std::string(60, 't'));
       },
       [&](const ServiceSettings& s) {
         EXPECT_EQ(s.InstallPath, install);
         EXPECT_EQ(s.LogViewer, "xdg-open");
         EXPECT_EQ(s.AdminAddress, std::string(127, 'a'));
         EXPECT_EQ(s.ODBCLogTable, std::string(50, 't'));
       }},
      {"longest texts that fit", [](RegistryKey& k) {
         // 259 characters fill the 260-wide field exactly; UseSpecialIP (46 wide) keeps its first
         // 45 characters.
         k.SetString("InstallPath", "/" + std::string(258, 'i'));
         k.SetString("UseSpecialIP", std::string(50, '1'));  // past the longest IPv6 text
       },
       [](const ServiceSettings& s) {
         EXPECT_EQ(s.InstallPath.size(), 259u);
         EXPECT_EQ(s.UseSpecialIP, std::string(45, '1'));
       }},
      {"host name from the mail server's domain", [](RegistryKey&) {
         // The store writes only the mail key, leaving HostName unstored so that the domain
         // supplies it.
         RegistryKey mail;
         mail.Create(Hive::kLocalMachine, kMailKey);
         mail.SetString("Domain", "example.org");
       },
       [](const ServiceSettings& s) { EXPECT_EQ(s.HostName, "news.example.org"); }},
      {"a stored host name holds", [](RegistryKey& k) {
         k.SetString("HostName", "nntp.example.net");
         RegistryKey mail;
         mail.Create(Hive::kLocalMachine, kMailKey);
         mail.SetString("Domain", "example.org");
       },
       [](const ServiceSettings& s) { EXPECT_EQ(s.HostName, "nntp.example.net"); }},
      {"mail key without a text domain", [](RegistryKey&) {
         // A DWORD Domain is ignored, so HostName falls back to the computer name.
         RegistryKey mail;
         mail.Create(Hive::kLocalMachine, kMailKey);
         mail.SetDword("Domain", 7);
       },
       [](const ServiceSettings& s) { EXPECT_EQ(s.HostName, "hostpc"); }},
      {"long domain is cut", [](RegistryKey&) {
         // "news." takes 5 of the 127 usable characters, which leaves 122 of the domain.
         RegistryKey mail;
         mail.Create(Hive::kLocalMachine, kMailKey);
         mail.SetString("Domain", std::string(127, 'd'));
       },
       [](const ServiceSettings& s) { EXPECT_EQ(s.HostName, "news." + std::string(122, 'd')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wipes the whole "System" tree, the parameters key and the mail key alike, so a mail key made
    // by one case cannot change the next case's HostName.
    DeleteRegistryKey(Hive::kLocalMachine, "System");
    RegistryKey key = Params();
    c.store(key);
    ASSERT_TRUE(ReadParameters());
    c.check(*Settings());
  }
}

// ---- every row of the value table ----

// What each value of the service's key does, stated apart from the table: width including the
// NUL, the value when it is missing or unusable (the key missing included), whether a too long
// text is cut rather than replaced, and which writes store it.
struct ExpectedValue {
  // Field width including the NUL: 4 for DWORDs, 260 for paths and LogViewer.
  uint32_t width;
  // The field as FieldOf renders it when the value is missing, of the wrong type, too long, or
  // when the key is absent.
  std::string fallback;
  // Whether a too-long text is cut to width-1 characters rather than replaced by the fallback.
  bool cut = false;
  // Whether WriteParameters stores the value; InstallPath is the only one it leaves out.
  bool written = true;
  // Whether WriteRemoteParameters stores it; only Port and the three Remote values.
  bool remote = false;
};

// Renders text and number fields alike as strings through the row's member pointer, so one
// comparison covers both. It relies on each row having exactly one pointer set, which
// TheTableHoldsEveryValueOnce checks.
std::string FieldOf(const SettingValue& row, const ServiceSettings& s) {
  return row.type == kRegSz ? s.*row.text : std::to_string(s.*row.number);
}

// Builds a REGEDIT4 hive holding just the parameters key; each entry of `lines` must end in "\n".
std::string HiveWithParameters(const std::string& lines) {
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kParametersKey) + "]\n" + lines;
}

class SettingValuesTest : public SettingsTest {
 protected:
  // Written out apart from SettingValues(), so a change to a width, default or write rule there
  // has to be matched here.
  std::map<std::string, ExpectedValue> Expected() const {
    const std::string install = root_.Under("/var/lib/brantovik");
    return {
        {"AdminAddress", {128, "", true}},
        {"HostName", {128, "hostpc"}},
        {"MailServer", {128, "", true}},
        {"InstallPath", {260, install, false, false}},
        {"GroupPath", {260, install + "/groups"}},
        {"NewsPath", {260, install + "/news"}},
        {"TempPath", {260, install + "/temp"}},
        {"LogPath", {260, root_.Under("/var/log/brantovik")}},
        {"ConfigPath", {260, root_.Under("/etc/brantovik")}},
        {"ODBCLogSource", {128, "", true}},
        {"ODBCLogTable", {51, "", true}},
        {"ODBCLogLogin", {51, "", true}},
        {"ODBCLogPass", {51, "", true}},
        {"LogLevel", {4, "4"}},
        {"LogViewer", {260, "xdg-open"}},
        {"MaxLogTime", {4, "7"}},
        {"Port", {4, "119", false, true, true}},
        {"LimitData", {4, "1000"}},
        {"UpdateTimer", {4, "180"}},
        {"ExpirationTime", {4, "5"}},
        {"CacheMemory", {4, "64"}},
        {"UseSpecialIP", {46, "", true}},
        {"Flags", {4, "1"}},  // the Windows NT bit
        {"RemoteServer", {128, "", true, true, true}},
        {"RemoteLogin", {128, "", true, true, true}},
        {"RemotePass", {128, "", true, true, true}},
    };
  }
  // A fresh process with its computer name, then one read of `hive`.
  void ReadHive(const std::string& hive) {
    // Resetting the snapshot first keeps values from an earlier read from standing in for ones
    // this hive lacks.
    ServiceSettings fresh;
    fresh.ComputerName = "hostpc";
    ReplaceSettings(fresh);
    root_.WriteFile("/etc/brantovik/registry.reg", hive);
    ASSERT_TRUE(ReadParameters());
  }
  // A distinct text of the longest length that fits; paths lie in the test root, since a
  // write creates their directories.
  std::string LongestText(const SettingValue& row, uint32_t width) const {
    // Rows 260 wide get a path inside the test root, because a write creates directories for them.
    // The row name keeps each text distinct, and 'x' pads it to width-1 characters: for
    // ODBCLogTable, 12 letters plus 38 x make 50.
    std::string text = width == 260 ? root_.Path() + "/" + std::string(row.name) : std::string(row.name);
    return text + std::string(width - 1 - text.size(), 'x');
  }
};

TEST_F(SettingValuesTest, TheTableHoldsEveryValueOnce) {
  auto expected = Expected();
  for (const SettingValue& row : SettingValues()) {
    SCOPED_TRACE(std::string(row.name));
    // erase returns 1 only for the first row of a name, so a duplicate row or a name unknown to
    // Expected() fails here. Names never erased are reported below.
    EXPECT_EQ(expected.erase(std::string(row.name)), 1u);
    // A text row must carry only a text member pointer, and a number row only a number pointer.
    EXPECT_TRUE(row.type == kRegSz ? row.text && !row.number : row.number && !row.text);
  }
  for (const auto& [name, e] : expected) ADD_FAILURE() << name << " is not in the table";
}

// Each case puts one entry per row into a single hive and reads it once, then checks every field.
TEST_F(SettingValuesTest, EveryValueTakesItsDefaultOrItsStoredText) {
  const auto expected = Expected();
  using PerRow = std::function<std::string(const SettingValue&, const ExpectedValue&)>;
  const auto fallback = [](const SettingValue&, const ExpectedValue& e) { return e.fallback; };
  const auto name = [](const SettingValue& row) { return "\"" + std::string(row.name) + "\"="; };
  struct Case {
    const char* what;
    PerRow line;  // the hive line of a row's stored value
    PerRow want;  // the field it gives
  } cases[] = {
      {"missing value", [](const SettingValue&, const ExpectedValue&) { return std::string(); }, fallback},
      {"other type",
       [&](const SettingValue& row, const ExpectedValue&) {
         // Text rows get DWORD 7 and number rows get the text "7"; both are the wrong type and
         // fall back.
         return name(row) + (row.type == kRegSz ? "dword:00000007" : "\"7\"") + "\n";
       },
       fallback},
      {"binary",
       [&](const SettingValue& row, const ExpectedValue&) { return name(row) + "hex:07,00,00,00\n"; },
       fallback},
      {"empty text",
       [&](const SettingValue& row, const ExpectedValue&) {
         // Number rows get no entry at all, so they are missing and take their fallback.
         return row.type == kRegSz ? name(row) + "\"\"\n" : std::string();
       },
       [](const SettingValue& row, const ExpectedValue& e) {
         // A directory stored empty takes its default; any other text is held as stored.
         const bool directory = row.fallback == SettingDefault::kUnderRoot || row.fallback == SettingDefault::kBelowInstall;
         // A row counts as a directory when its SettingDefault is kUnderRoot or kBelowInstall.
         return row.type == kRegDword || directory ? e.fallback : std::string();
       }},
      {"too long",
       [&](const SettingValue& row, const ExpectedValue& e) {
         // hex(4) is the DWORD type, given five bytes here, one more than the 4-byte width.
         if (row.type == kRegDword) return name(row) + "hex(4):07,00,00,00,00\n";
         // "/" plus width-1 x's makes exactly width characters, leaving no room for the NUL. A cut
         // row keeps width-1 of them, so ODBCLogTable stores 51 and reads 50.
         return name(row) + "\"/" + std::string(e.width - 1, 'x') + "\"\n";
       },
       [](const SettingValue&, const ExpectedValue& e) {
         return e.cut ? "/" + std::string(e.width - 2, 'x') : e.fallback;
       }},
      {"longest that fits",
       [&](const SettingValue& row, const ExpectedValue& e) {
         if (row.type == kRegDword) return name(row) + "dword:00000007\n";
         return name(row) + "\"/" + std::string(e.width - 2, 'x') + "\"\n";
       },
       [](const SettingValue& row, const ExpectedValue& e) {
         if (row.type == kRegDword) return std::string("7");  // odd: Flags keeps its Windows NT bit
         return "/" + std::string(e.width - 2, 'x');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string lines;
    for (const SettingValue& row : SettingValues()) lines += c.line(row, expected.at(std::string(row.name)));
    ReadHive(HiveWithParameters(lines));
    for (const SettingValue& row : SettingValues()) {
      SCOPED_TRACE(std::string(row.name));
      EXPECT_EQ(FieldOf(row, *Settings()), c.want(row, expected.at(std::string(row.name))));
    }
  }

  SCOPED_TRACE("missing key");
  // The hive holds the parent Services key but no parameters key, so every field must take its
  // fallback.
  ReadHive("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services]\n\"Other\"=dword:00000001\n");
  for (const SettingValue& row : SettingValues()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(FieldOf(row, *Settings()), expected.at(std::string(row.name)).fallback);
  }
}

TEST_F(SettingValuesTest, EveryValueComesBackFromEachWrite) {
  const auto expected = Expected();
  // One pass for each kind of write. The hive is reset to a bare header first, so nothing the
  // first pass stored survives into the second.
  for (bool remoteOnly : {false, true}) {
    SCOPED_TRACE(remoteOnly ? "remote write" : "write");
    root_.WriteFile("/etc/brantovik/registry.reg", "REGEDIT4\n");
    Edit([&](ServiceSettings& s) {
      // n runs 1003, 1005, 1007 and so on, a distinct number for each number row.
      uint32_t n = 1001;
      for (const SettingValue& row : SettingValues()) {
        if (row.type == kRegSz) s.*row.text = LongestText(row, expected.at(std::string(row.name)).width);
        else s.*row.number = n += 2;  // odd: the Windows NT bit of Flags is set already
      }
    });
    const ServiceSettings written = *Settings();
    ASSERT_TRUE(remoteOnly ? WriteRemoteParameters() : WriteParameters());
    // ReadHive resets the snapshot, so only what the write put into the hive comes back; an
    // unreadable hive gives an empty one and every field falls back.
    ReadHive(ReadWholeFile(HivePath(Hive::kLocalMachine)).value_or(""));
    for (const SettingValue& row : SettingValues()) {
      SCOPED_TRACE(std::string(row.name));
      const ExpectedValue& e = expected.at(std::string(row.name));
      const bool stored = remoteOnly ? e.remote : e.written;
      // A value this write does not store must read back as its fallback, not as the edited value.
      EXPECT_EQ(FieldOf(row, *Settings()), stored ? FieldOf(row, written) : e.fallback);
    }
  }
}

TEST_F(SettingsTest, WriteThenReadGivesTheSameSettings) {
  Edit([](ServiceSettings& s) {
    s.HostName = "news.example.org";
    s.AdminAddress = "admin@example.org";
    s.MailServer = "mail.example.org";
    // InstallPath is never written, so the read gives the default install path.
    s.InstallPath = "/not/written";
    s.GroupPath = "/data/groups";
    s.NewsPath = "/data/news";
    s.TempPath = "/data/temp";
    s.LogPath = "/data/log";
    s.ConfigPath = "/data/config";
    s.ODBCLogSource = "logdb";
    s.ODBCLogTable = "eventlog";
    s.ODBCLogLogin = "logger";
    // 50 characters is the most ODBCLogPass holds (width 51).
    s.ODBCLogPass = std::string(50, 'p');
    s.LogLevel = 5;
    s.LogViewer = "less";
    s.MaxLogTime = 30;
    s.Port = 1119;
    s.LimitData = 250;
    s.UpdateTimer = 60;
    s.ExpirationTime = 14;
    s.UseSpecialIP = "192.0.2.7";
    s.Flags = flags::kOdbcLog | flags::kErrorMail;
    s.RemoteServer = "remote.example.org";
    s.RemoteLogin = "boss";
    // Quotes check that the hive text escapes them.
    s.RemotePass = "top \"secret\"";
  });
  const ServiceSettings written = *Settings();
  ASSERT_TRUE(WriteParameters());
  // Cleared so every value checked below can only have come from the hive.
  ReplaceSettings(ServiceSettings{});
  ASSERT_TRUE(ReadParameters());
  const ServiceSettings& s = *Settings();
  EXPECT_EQ(s.InstallPath, root_.Under("/var/lib/brantovik"));
  EXPECT_EQ(s.HostName, written.HostName);
  EXPECT_EQ(s.AdminAddress, written.AdminAddress);
  EXPECT_EQ(s.MailServer, written.MailServer);
  EXPECT_EQ(s.GroupPath, written.GroupPath);
  EXPECT_EQ(s.NewsPath, written.NewsPath);
  EXPECT_EQ(s.TempPath, written.TempPath);
  EXPECT_EQ(s.LogPath, written.LogPath);
  EXPECT_EQ(s.ConfigPath, written.ConfigPath);
  EXPECT_EQ(s.ODBCLogSource, written.ODBCLogSource);
  EXPECT_EQ(s.ODBCLogTable, written.ODBCLogTable);
  EXPECT_EQ(s.ODBCLogLogin, written.ODBCLogLogin);
  EXPECT_EQ(s.ODBCLogPass, written.ODBCLogPass);
  EXPECT_EQ(s.LogLevel, written.LogLevel);
  EXPECT_EQ(s.LogViewer, written.LogViewer);
  EXPECT_EQ(s.MaxLogTime, written.MaxLogTime);
  EXPECT_EQ(s.Port, written.Port);
  EXPECT_EQ(s.LimitData, written.LimitData);
  EXPECT_EQ(s.UpdateTimer, written.UpdateTimer);
  EXPECT_EQ(s.ExpirationTime, written.ExpirationTime);
  EXPECT_EQ(s.UseSpecialIP, written.UseSpecialIP);
  // Reading adds the NT bit to whatever Flags were written.
  EXPECT_EQ(s.Flags, written.Flags | flags::kWindowsNt);
  EXPECT_EQ(s.RemoteServer, written.RemoteServer);
  EXPECT_EQ(s.RemoteLogin, written.RemoteLogin);
  EXPECT_EQ(s.RemotePass, written.RemotePass);

  // Passwords never reach the hive in clear.
  auto hive = ReadWholeFile(HivePath(Hive::kLocalMachine));
  ASSERT_TRUE(hive);
  EXPECT_EQ(hive->find(std::string(50, 'p')), std::string::npos);
  EXPECT_EQ(hive->find("secret"), std::string::npos);
  RegistryKey key = Params();
  std::string stored;
  ASSERT_TRUE(key.QueryString("ODBCLogPass", stored));
  EXPECT_TRUE(IsProtectedSecret(stored));
  // The protected form still fits the 51-wide field.
  EXPECT_LE(stored.size(), 50u);
  EXPECT_FALSE(key.QueryString("InstallPath", stored));
}

TEST_F(SettingsTest, OlderPasswordFormsAreRead) {
  std::string scrambled = "odbc-pass";
  ScrambleText(scrambled, scrambled.size());
  std::string other;
  {
    // The other TestRoot stands for another machine's key, so this root cannot recover `other`.
    testing::TestRoot elsewhere;  // another machine's key
    other = ProtectSecret("unreadable", 128);
  }
  RegistryKey key = Params();
  // The older scrambled form and clear text are both read as the plain password.
  key.SetString("ODBCLogPass", scrambled);
  key.SetString("RemotePass", "clear-pass");
  ASSERT_TRUE(ReadParameters());
  EXPECT_EQ(Settings()->ODBCLogPass, "odbc-pass");
  EXPECT_EQ(Settings()->RemotePass, "clear-pass");

  // Rewritten protected; a value this machine cannot recover is kept as stored.
  key.SetString("RemotePass", other);
  ASSERT_TRUE(ReadParameters());
  // This write stores ODBCLogPass in protected form but keeps the unrecoverable RemotePass byte
  // for byte.
  ASSERT_TRUE(WriteParameters());
  std::string stored;
  ASSERT_TRUE(key.QueryString("ODBCLogPass", stored));
  EXPECT_TRUE(IsProtectedSecret(stored));
  ASSERT_TRUE(key.QueryString("RemotePass", stored));
  EXPECT_EQ(stored, other);
}

TEST_F(SettingsTest, RemoteValuesSurviveAReloadWithoutThem) {
  Edit([](ServiceSettings& s) {
    s.RemoteServer = "remote";
    s.RemotePass = "pw";
  });
  // Creates the key empty, so it holds no remote values; the read keeps the ones already in the
  // snapshot.
  Params();
  ASSERT_TRUE(ReadParameters());
  EXPECT_EQ(Settings()->RemoteServer, "remote");
  EXPECT_EQ(Settings()->RemotePass, "pw");
}

TEST_F(SettingsTest, WriteRemoteParametersWritesOnlyItsFourValues) {
  Edit([](ServiceSettings& s) {
    s.Port = 1119;
    s.RemoteServer = "remote";
    s.RemoteLogin = "boss";
    s.RemotePass = "pw";
    s.AdminAddress = "not@written";
  });
  ASSERT_TRUE(WriteRemoteParameters());
  RegistryKey key = Params();
  std::vector<std::string> names;
  ASSERT_TRUE(key.EnumValues(names));
  // Only these four names are stored, in this order; AdminAddress is not among them.
  EXPECT_EQ(names, (std::vector<std::string>{"Port", "RemoteServer", "RemoteLogin", "RemotePass"}));
  // Cleared so the read shows Port and RemotePass came back from the hive.
  ReplaceSettings(ServiceSettings{});
  ASSERT_TRUE(ReadParameters());
  EXPECT_EQ(Settings()->Port, 1119u);
  EXPECT_EQ(Settings()->RemotePass, "pw");
}

// base/temp and base/log are created; base/missing/groups is not, because its parent is absent and
// is not created. The write still succeeds, and the empty NewsPath creates nothing.
TEST_F(SettingsTest, WriteCreatesMissingDirectoriesOneLevelDeep) {
  const std::string base = root_.Path();
  Edit([&](ServiceSettings& s) {
    s.TempPath = base + "/temp";
    s.LogPath = base + "/log";
    s.GroupPath = base + "/missing/groups";
    s.NewsPath = "";
  });
  ASSERT_TRUE(WriteParameters());
  EXPECT_TRUE(IsDirectory(base + "/temp"));
  EXPECT_TRUE(IsDirectory(base + "/log"));
  EXPECT_FALSE(PathExists(base + "/missing"));
}

TEST_F(SettingsTest, Windows95AutostartEntry) {
  // "95" selects Windows 95 mode: IsWindowsNt is false and the NT flag is cleared after the read.
  setenv("BRANTOVIK_PLATFORM", "95", 1);
  Params().SetString("InstallPath", "/opt/bvk");
  ASSERT_TRUE(ReadParameters());
  EXPECT_FALSE(Settings()->IsWindowsNt);
  EXPECT_EQ(Settings()->Flags & flags::kWindowsNt, 0u);

  Edit([](ServiceSettings& s) { s.Autostart = true; });
  ASSERT_TRUE(WriteParameters());
  RegistryKey run;
  ASSERT_TRUE(run.Open(Hive::kLocalMachine, kRunKey));
  std::string program;
  ASSERT_TRUE(run.QueryString(kServiceName, program));
  // The entry's value is InstallPath followed by "/bvnntp95".
  EXPECT_EQ(program, "/opt/bvk/bvnntp95");
  // Autostart is read from whether the entry exists, not from the snapshot, so clearing it in the
  // snapshot and reading again gives true.
  Edit([](ServiceSettings& s) { s.Autostart = false; });
  ASSERT_TRUE(ReadParameters());
  EXPECT_TRUE(Settings()->Autostart);

  // Writing with Autostart false deletes the entry.
  Edit([](ServiceSettings& s) { s.Autostart = false; });
  ASSERT_TRUE(WriteParameters());
  EXPECT_FALSE(run.QueryString(kServiceName, program));
  ASSERT_TRUE(ReadParameters());
  EXPECT_FALSE(Settings()->Autostart);
}

TEST_F(SettingsTest, HostInformation) {
  ASSERT_TRUE(ReadHostInfo());
  // `s` keeps the snapshot from before the reload, which stays readable after ReadParameters
  // publishes a new one.
  auto s = Settings();
  EXPECT_EQ(s->WinsockDescription, "Linux sockets");
  EXPECT_EQ(s->WinsockStatus, "Running");
  EXPECT_FALSE(s->ComputerName.empty());
  // JoinAddresses keeps the list under 2048 characters.
  EXPECT_LT(s->LocalAddresses.size(), 2048u);
  // Host information stays through a reload of the parameters.
  ASSERT_TRUE(ReadParameters());
  EXPECT_EQ(Settings()->ComputerName, s->ComputerName);
  EXPECT_EQ(Settings()->LocalAddresses, s->LocalAddresses);
}

// CacheMemory goes wholly to the caches there are: no share is left to one that is gone.
TEST(CacheMemoryTest, TheSharesOfTheCachesMakeUpTheWhole) {
  for (size_t megabytes : {size_t{0}, size_t{1}, size_t{kDefaultCacheMemoryMb}, size_t{4096}}) {
    // Multiplication binds tighter than the shift: 1 megabyte gives (1*100) << 20, which is
    // 104857600 bytes.
    const size_t total = megabytes * 100 << 20;  // a multiple of 100: percentages come out whole
    size_t shared = 0;
    for (size_t kind = 0; kind < static_cast<size_t>(CacheKind::kCount); ++kind) {
      const size_t share = CacheShare(static_cast<CacheKind>(kind), total);
      if (total > 0) {
        EXPECT_GT(share, 0u) << kind;
      }
      shared += share;
    }
    EXPECT_EQ(shared, total) << megabytes;
  }
}

TEST(HostInfoTest, AddressListEndsBeforeTheLimit) {
  // After the first address, each one adds 16 characters with its ';'. So n addresses take 16n-1:
  // 128 take 2047, and 129 would take 2063.
  std::vector<std::string> many(200, "192.168.100.200");  // 15 characters each
  std::string list = JoinAddresses(many);
  EXPECT_EQ(list.size(), 2047u);  // 128 addresses; a 129th would pass 2048
  EXPECT_EQ(list.substr(0, 31), "192.168.100.200;192.168.100.200");
  EXPECT_EQ(JoinAddresses({"1.2.3.4", "5.6.7.8"}, 15), "1.2.3.4");  // would be 15
  EXPECT_EQ(JoinAddresses({"1.2.3.4", "5.6.7.8"}, 16), "1.2.3.4;5.6.7.8");
  EXPECT_EQ(JoinAddresses({}), "");
}

TEST(HostInfoTest, ComputerNameIsTheFullyQualifiedNameWhereKnown) {
  // Stands in for the resolver: unknown names resolve to an empty string.
  const std::map<std::string, std::string> resolver = {
      {"deb12", "deb12.example.org"}, {"bare", "bare"}, {"loop", "localhost.localdomain"},
      {"lo2", "localhost"}, {"dotted.example.net", "other.example.com"}};
  int asked = 0;
  auto lookup = [&](const std::string& name) {
    ++asked;
    auto it = resolver.find(name);
    return it == resolver.end() ? std::string() : it->second;
  };
  const struct {
    std::string host, expected;
  } cases[] = {
      {"deb12", "deb12.example.org"},             // the canonical name
      {"bare", "bare"},                           // resolves without a domain
      {"unknown", "unknown"},                     // does not resolve
      {"loop", "loop"},                           // a hosts file that gives localhost
      {"lo2", "lo2"},
      {"dotted.example.net", "dotted.example.net"},  // has its domain already
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputerNameOf(c.host, lookup), c.expected) << c.host;
  // Looked up were deb12, bare, unknown, loop and lo2; the dotted name and the empty name were
  // not.
  EXPECT_EQ(asked, 5);  // names with a domain, and no name, are not looked up
  // With no lookup function the name is returned as given.
  EXPECT_EQ(ComputerNameOf("plain", nullptr), "plain");
  const std::string longName(120, 'a');
  // 120 a's plus ".example.org" make 132 characters, cut to 127.
  EXPECT_EQ(ComputerNameOf("h", [&](const std::string&) { return longName + ".example.org"; }).size(),
            127u);
}

// A reader thread checks that every snapshot it takes is wholly the old key values, wholly the
// edited values, or the initial snapshot from SetUp. Each loop turn publishes the edited values,
// then the key's values.
TEST_F(SettingsTest, ReloadIsSeenWholeByOtherThreads) {
  RegistryKey key = Params();
  key.SetString("AdminAddress", "a@old");
  key.SetString("MailServer", "mail.old");
  key.SetDword("Port", 1);
  ServiceSettings edited;
  edited.AdminAddress = "a@new";
  edited.MailServer = "mail.new";
  edited.Port = 2;

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto s = Settings();
      bool old = s->AdminAddress == "a@old" && s->MailServer == "mail.old" && s->Port == 1;
      bool neu = s->AdminAddress == "a@new" && s->MailServer == "mail.new" && s->Port == 2;
      // The snapshot from SetUp may be seen before the first replace. Port is not checked here
      // because nothing sets it in that snapshot.
      bool initial = s->AdminAddress.empty() && s->MailServer.empty();
      if (!old && !neu && !initial) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) {
    ReplaceSettings(edited);
    ReadParameters();
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace bvk
