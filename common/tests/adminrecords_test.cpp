// The administration channel's record lines: the parse rule, and per record kind the round trip
// from record to line and back, the refusal of unsafe fields and the edge cases of each line.
#include "common/adminrecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  for (auto f : SplitRecordLine(line)) out.emplace_back(f);
  return out;
}

TEST(AdminRecordsTest, TheOneParseRule) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a|b|c", {"a", "b", "c"}},
      {"a|b|c|", {"a", "b", "c"}},            // a final "|" is allowed
      {"a|b|c|\r\n", {"a", "b", "c"}},        // trailing CR LF removed
      {"a||c|", {"a", "", "c"}},              // empty fields in the middle stay
      {"  a|   b|", {"a", "b"}},              // blanks before a field are skipped
      {"a b |c", {"a b ", "c"}},              // ... not inside or after it
      {"a|   ", {"a"}},                       // blanks to the end: no further field
      {"", {}},
      {"|", {""}},
      {"|||", {"", "", ""}},
      {"a|\rb|c", {"a"}},                     // a field that would begin at a CR ends the parse
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.line), c.fields) << c.line;
}

TEST(AdminRecordsTest, NumbersAndTexts) {
  struct Case {
    const char* text;
    int64_t min, max;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"42", 0, 100, 42},         {"-7", -10, 10, -7},     {"+7", 0, 10, 7},
      {"12abc", 0, 100, 12},      {"abc", 0, 100, 0},      {"", 0, 100, 0},
      {"-", 0, 100, 0},           {"101", 0, 100, std::nullopt},
      {"-1", 0, 100, std::nullopt},
      {"99999999999999999999", 0, INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, 0, INT64_MIN},
      {"4294967295", INT32_MIN, UINT32_MAX, 4294967295},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordNumber(c.text, c.min, c.max), c.value) << c.text;
  EXPECT_EQ(RecordText("abcdef", 4), "abc");
  EXPECT_EQ(RecordText("\xc3\xa4\xc3\xa4", 4), "\xc3\xa4");  // never half a character
}

UserRecord SampleUser() {
  UserRecord u;
  u.name = "ann";
  u.password = "Secret 1";
  u.description = "Ann, the admin";
  u.ntAccount = "ann";
  u.ntDomain = ".";
  u.memberOf = "staff;lan";
  u.flags = 0x8 | 0x4;
  return u;
}

TEST(AdminRecordsTest, UserLine) {
  UserRecord u = SampleUser();
  u.accessList = "comp.*";  // never travels
  const std::string line = FormatUserLine(u);
  EXPECT_EQ(line, "ann|Secret 1|Ann, the admin|ann|.|staff;lan|12|\r\n");
  UserRecord back;
  ASSERT_TRUE(ParseUserLine(line, back));
  EXPECT_EQ(FormatUserLine(back), line);
  EXPECT_EQ(back.accessList, "");

  // Not found: six empty fields, flags 0.
  EXPECT_EQ(FormatUserLine(UserRecord{}), "||||||0|\r\n");
  // A "|" inside a field splits there and shifts the rest; its own producer blanks it.
  ASSERT_TRUE(ParseUserLine("ann|pw|one|two|acct|dom|grp|8|", back));
  EXPECT_EQ(back.description, "one");
  EXPECT_EQ(back.ntAccount, "two");
  EXPECT_EQ(back.flags, 0u);  // "grp" is not a number
  UserRecord piped = SampleUser();
  piped.description = "a|b\r\nc";
  EXPECT_EQ(FormatUserLine(piped), "ann|Secret 1|a b  c|ann|.|staff;lan|12|\r\n");
  EXPECT_FALSE(UserRequestFields("EDIT", piped));
  EXPECT_EQ(*UserRequestFields("EDIT", SampleUser()), "EDIT|ann|Secret 1|Ann, the admin|ann|.|staff;lan|12|");
  // Widths: the name is held cut to 127 bytes.
  ASSERT_TRUE(ParseUserLine(std::string(200, 'x') + "|pw|", back));
  EXPECT_EQ(back.name.size(), 127u);
  EXPECT_FALSE(ParseUserLine("ann|pw|d|a|d|m|99999999999|", back));  // flags do not fit
}

TEST(AdminRecordsTest, FeedLine) {
  FeedRecord f;
  f.name = "news.example.com";
  f.port = 119;
  f.description = "upstream";
  f.login = "me";
  f.password = "pw";
  f.dialEntry = "isp";
  f.dialUser = "du";
  f.dialPassword = "dp";
  f.schedule = "10000000001271;5000001271";
  f.list = std::string(7999, 'g');
  f.articleLimit = -1;
  f.flags = 0x1 | 0x10;
  const std::string line = FormatFeedLine(f);
  FeedRecord back;
  ASSERT_TRUE(ParseFeedLine(line, back));
  EXPECT_EQ(FormatFeedLine(back), line);
  EXPECT_EQ(back.list.size(), 7999u);  // a long list comes whole
  EXPECT_EQ(back.articleLimit, -1);
  EXPECT_EQ(FormatFeedLine(FeedRecord{}), "|0|||||||||0|0|\r\n");
  f.schedule = "a|b";
  EXPECT_FALSE(FeedRequestFields("ADD", f));
  EXPECT_FALSE(ParseFeedLine("host|99999999999|", back));  // port does not fit
}

GroupRecord SampleGroup() {
  GroupRecord g;
  g.name = "comp.lang.c";
  g.description = "The C language";
  g.lastNumber = 9;
  g.low = 2;
  g.high = 9;
  g.count = 5;
  g.bytes = 12345;
  g.lastDate = 0xFFFF;
  g.lastTime = 40000;
  g.createdDate = 9522;
  g.createdTime = 12345;
  g.storedCount = 77;
  g.storedBytes = 888;
  g.sizeLimitKb = 100;
  g.expiryDays = -3;
  g.mailAddress = "list@example.com";
  g.flags = 0x1 | 0x2;
  g.filterRules = "Subject:='*x*'~D<Delete>";
  return g;
}

TEST(AdminRecordsTest, GroupStoreAndListing) {
  const GroupRecord g = SampleGroup();
  auto request = GroupRequestFields("EDIT", g);
  ASSERT_TRUE(request);
  auto fields = SplitRecordLine(*request);
  ASSERT_EQ(fields.size(), 1 + kGroupStoreFields);
  fields.erase(fields.begin());
  GroupRecord back;
  ASSERT_TRUE(ParseGroupFields(fields, back));
  EXPECT_EQ(EncodeGroupRecord(back), EncodeGroupRecord(g));

  // A page of two entries, a continuation and the end.
  GroupRecord os = g;
  os.name = "comp.os";
  os.description = "a|b";  // blanked by the producer
  const std::string c = FormatGroupListingEntry("c", g);
  EXPECT_EQ(c.substr(c.size() - 3), "|\r\n");  // each entry a line
  EXPECT_EQ(c.find('\r'), c.size() - 2);
  const std::string page = c + FormatGroupListingEntry("os", os) + "~7|" + "|||";
  // Older services sent the entries without line ends; both forms read alike.
  std::string unbroken = page;
  for (size_t at; (at = unbroken.find("\r\n")) != std::string::npos;) unbroken.erase(at, 2);
  for (const std::string& form : {page, unbroken}) {
    std::vector<GroupListingEntry> entries;
    int64_t next = 0;
    ASSERT_TRUE(ParseGroupPage(form, entries, next)) << form;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].levelName, "c");
    EXPECT_EQ(EncodeGroupRecord(entries[0].record), EncodeGroupRecord(g));
    EXPECT_EQ(entries[1].levelName, "os");
    EXPECT_EQ(entries[1].record.description, "a b");
    EXPECT_EQ(entries[1].record.flags, os.flags);  // nothing shifted
    EXPECT_EQ(next, 7);
  }
  std::vector<GroupListingEntry> entries;
  int64_t next = 0;
  ASSERT_TRUE(ParseGroupPage("|||", entries, next));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(next, -1);
  // Level names are held cut to 31 characters.
  ASSERT_TRUE(ParseGroupPage(FormatGroupListingEntry(std::string(40, 'l'), g) + "|||", entries, next));
  EXPECT_EQ(entries[0].levelName.size(), 31u);
  // DOS dates are unsigned 16-bit.
  EXPECT_FALSE(ParseGroupFields({"g", "", "0", "0", "0", "0", "0", "65536"}, back));
  EXPECT_FALSE(ParseGroupFields({"g", "", "0", "0", "0", "0", "0", "-1"}, back));
}

TEST(AdminRecordsTest, SettingsLine) {
  ServiceSettings s;
  s.HostName = "news.example.com";
  s.AdminAddress = "admin@example.com";
  s.MailServer = "mail";
  s.GroupPath = "/var/lib/brantovik/groups";
  s.NewsPath = "/var/lib/brantovik/news";
  s.TempPath = "/tmp";
  s.LogPath = "/var/log/brantovik";
  s.ConfigPath = "/etc/brantovik";
  s.ODBCLogSource = "dsn";
  s.ODBCLogTable = "log";
  s.ODBCLogLogin = "sa";
  s.ODBCLogPass = "pw";
  s.LogLevel = 4;
  s.LogViewer = "less";
  s.MaxLogTime = 7;
  s.Port = 1119;
  s.LimitData = 3;
  s.UpdateTimer = 5;
  s.ExpirationTime = 30;
  s.UseSpecialIP = "127.0.0.1";
  s.Flags = 0x21;
  const std::string line = FormatSettingsLine(s);
  EXPECT_EQ(line.substr(line.size() - 3), "33|");  // no CR LF after the last "|"
  EXPECT_EQ(SplitRecordLine(line).size(), kSettingsLineFields);
  ServiceSettings back;
  ASSERT_TRUE(ParseSettingsLine(line, back));
  EXPECT_EQ(FormatSettingsLine(back), line);
  EXPECT_EQ(*SettingsRequestFields(s), line);

  // Missing fields keep the current values; a number that does not fit changes nothing.
  ServiceSettings kept = s;
  ASSERT_TRUE(ParseSettingsLine("other.example.com|", kept));
  EXPECT_EQ(kept.HostName, "other.example.com");
  EXPECT_EQ(kept.Port, 1119u);
  ServiceSettings unchanged = s;
  EXPECT_FALSE(ParseSettingsLine("x|||||||||||||||99999999999|", unchanged));
  EXPECT_EQ(unchanged.HostName, s.HostName);
  s.LogPath = "/log|s";
  EXPECT_FALSE(SettingsRequestFields(s));
}

TEST(AdminRecordsTest, SystemStampListsAndDirectoryLines) {
  SystemRecord sys{"10.0.0.1;192.168.1.2", "1.0.0"};
  EXPECT_EQ(FormatSystemLine(sys), "10.0.0.1;192.168.1.2|1.0.0|\r\n");
  SystemRecord sysBack;
  ASSERT_TRUE(ParseSystemLine(FormatSystemLine(sys), sysBack));
  EXPECT_EQ(sysBack.localAddresses, sys.localAddresses);
  EXPECT_EQ(sysBack.version, sys.version);

  StampRequest st{"peer", 2, 1, 9522, 12345};
  StampRequest stBack;
  ASSERT_TRUE(ParseStampStore(*StampStoreFields(st), stBack));
  EXPECT_EQ(*StampStoreFields(stBack), "peer|9522|12345|2|1|");
  ASSERT_TRUE(ParseStampQuery(*StampQueryFields(st), stBack));
  EXPECT_EQ(*StampQueryFields(stBack), "peer|2|1|");
  EXPECT_FALSE(ParseStampStore("peer|70000|0|2|0", stBack));
  st.feedName = "a|b";
  EXPECT_FALSE(StampStoreFields(st));
  uint16_t date = 1, time = 1;
  ParseStampAnswer(FormatStampAnswer(9522, 12345), date, time);
  EXPECT_EQ(date, 9522);
  EXPECT_EQ(time, 12345);
  ParseStampAnswer("OK 0 0\r\n", date, time);
  EXPECT_EQ(date + time, 0);
  ParseStampAnswer("500 Unknown command\r\n", date, time);
  EXPECT_EQ(date + time, 0);

  EXPECT_EQ(FormatRecordList({"n200101.txt", "n200102.txt"}), "n200101.txt|n200102.txt|\r\n");
  EXPECT_EQ(FormatRecordList({}), "|\r\n");
  EXPECT_EQ(FormatRecordList({"bad|name", "ok"}, false), "ok|");  // unsafe items are left out
  EXPECT_EQ(ParseRecordList("/3|\r\n"), std::vector<std::string>{"/3"});
  EXPECT_TRUE(ParseRecordList("|\r\n").empty());

  DirEntryRecord d{4096, dirattr::kDirectory | dirattr::kHasSubdirectories, 12345, 9522, "news"};
  auto line = FormatDirEntryLine(d);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "news|4112|4096|12345|9522\r\n");
  DirEntryRecord dBack;
  ASSERT_TRUE(ParseDirEntry(*line, dBack));
  EXPECT_EQ(*FormatDirEntryLine(dBack), *line);
  d.name = "a|b";
  EXPECT_FALSE(FormatDirEntryLine(d));
}

// No line of a log ends the reply early, and what the tool gets back is the log, byte for byte.
TEST(AdminRecordsTest, LogPiecesAreStuffedAndComeBackByteExact) {
  struct Case {
    std::string_view bytes, sent;
  } cases[] = {
      {"", ""},
      {".\r\n", "..\r\n"},                                      // a piece that begins with a lone dot
      {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n"},                // the line that cut the copy
      {"..x\r\n.y\r\n", "...x\r\n..y\r\n"},                    // only one more dot, and only in front
      {"a.b\r\n .\r\n", "a.b\r\n .\r\n"},                      // dots inside a line stay
      {"a\n.\n\r.\r\n", "a\n..\n\r.\r\n"},                       // a bare LF ends a line, a bare CR does not
      {".tail of a line cut by the offset", "..tail of a line cut by the offset"},
      {"ends in a dot\r\n.", "ends in a dot\r\n.."},
  };
  for (const auto& c : cases) {
    const std::string sent = StuffLogPiece(c.bytes);
    EXPECT_EQ(sent, c.sent) << c.bytes;
    EXPECT_EQ(UnstuffLogPiece(sent), c.bytes) << c.bytes;
    const std::string reply = sent + "\r\n.\r\n";
    EXPECT_EQ(reply.find("\r\n.\r\n"), sent.size()) << c.bytes;
    EXPECT_FALSE(reply.starts_with(".\r\n")) << c.bytes;
  }
  // The most a piece can grow stays within the tools' reply limit.
  std::string dots;
  while (dots.size() < kLogPieceBytes) dots += ".\n";
  dots.resize(kLogPieceBytes);
  EXPECT_LE(StuffLogPiece(dots).size() + 5, 64u * 1024);
}

}  // namespace
}  // namespace bvk
