// The user import parser and the NNTP list reader.
#include <gtest/gtest.h>

#include "applet/editors/nntplistreader.h"
#include "applet/editors/userimportparser.h"

namespace bvk::editors {
namespace {

struct ImportCase {
  const char* name;
  std::string text;
  ImportOptions options;
  // Each expected user is three strings in this order, so a case compares with a single EXPECT_EQ.
  std::vector<std::vector<std::string>> users;  // name, password, description
};

class UserImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(UserImport, Parses) {
  const ImportCase& c = GetParam();
  std::vector<std::vector<std::string>> got;
  // Flattens each ImportedUser into three strings; a mismatch then prints every row of the case.
  for (const ImportedUser& u : ParseUserImport(c.text, c.options)) got.push_back({u.name, u.password, u.description});
  EXPECT_EQ(got, c.users);
}

// Aggregate order is descriptionSecond, separator, delimiter. The default is tab-separated, no
// delimiter, password second. kQuoted uses ';' with '"' delimiters, and the last puts the
// description second with comma separation.
const ImportOptions kTab{};
const ImportOptions kQuoted{false, ';', '"'};
const ImportOptions kCommaDescriptionFirst{true, ',', 0};

// Edge cases include the following. A 2000-byte line is dropped whole while the next line still
// parses. A 1024-byte line is kept but its name is cut to 127 bytes. 126 ASCII bytes plus a
// two-byte UTF-8 character are cut to 126 bytes rather than splitting the character.
INSTANTIATE_TEST_SUITE_P(
    All, UserImport,
    ::testing::Values(
        ImportCase{"lf", "ann\tpw1\tAnn A.\nbob\tpw2\tBob\n", kTab, {{"ann", "pw1", "Ann A."}, {"bob", "pw2", "Bob"}}},
        ImportCase{"crlf", "ann\tpw1\tAnn\r\nbob\tpw2\r\n", kTab, {{"ann", "pw1", "Ann"}, {"bob", "pw2", ""}}},
        ImportCase{"no_final_line_end", "ann\tpw", kTab, {{"ann", "pw", ""}}},
        ImportCase{"name_only", "  carol  \r\n\r\n", kTab, {{"carol", "", ""}}},
        ImportCase{"empty_field_between_tabs", "ann\t\tdesc\n", kTab, {{"ann", "", "desc"}}},
        ImportCase{"third_keeps_separators", "ann\tpw\ta\tb\n", kTab, {{"ann", "pw", "a\tb"}}},
        ImportCase{"quoted", "\"ann\";\"pw\";\"Ann; the first\"\n", kQuoted, {{"ann", "pw", "Ann; the first"}}},
        ImportCase{"description_second", "ann, The Ann ,secret\n", kCommaDescriptionFirst, {{"ann", "secret", "The Ann"}}},
        ImportCase{"long_line_skipped_whole", std::string(2000, 'x') + "\tpw\nbob\tpw\n", kTab, {{"bob", "pw", ""}}},
        ImportCase{"line_of_1024_kept", std::string(1024, 'y') + "\n", kTab, {{std::string(127, 'y'), "", ""}}},
        ImportCase{"utf8_cut_at_boundary", std::string(126, 'a') + "\xc3\xa9" + "\n", kTab, {{std::string(126, 'a'), "", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserImport, AppendSkipsKnownInvalidAndRepeatedNames) {
  std::vector<UserRecord> users(1);
  users[0].name = "Ann";
  const auto imported = ParseUserImport("ann\tx\nbob\tpw\nBOB\tpw2\nbad,name\tx\n", ImportOptions{});
  // The stored name blocks "ann" ignoring case, "BOB" repeats a name from the same file, and
  // "bad,name" is invalid; only one user is added.
  EXPECT_EQ(AppendImportedUsers(users, imported), 1);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].name, "bob");
  EXPECT_EQ(users[1].password, "pw");
  // The added record has no flag set apart from possibly kChanged.
  EXPECT_EQ(users[1].flags & ~userflags::kChanged, 0u);
  EXPECT_EQ(AppendImportedUsers(users, imported), 0);  // the same file again adds nothing
}

// ---- NNTP list reader ----

std::string FeedAll(NntpListReader& reader, std::initializer_list<std::string_view> pieces) {
  std::string sent;
  // Feeds the pieces in order and joins every reply the reader produced, so a test can split input
  // at any byte.
  for (std::string_view piece : pieces) sent += reader.Feed(piece);
  return sent;
}

// LIST only, then QUIT at its end: nothing the download does not need is asked of the peer.
TEST(NntpListReader, ListThenQuit) {
  NntpListReader reader;
  // With no credentials, the greeting is answered directly with LIST.
  EXPECT_EQ(reader.Feed("200 news ready\r\n"), "LIST\r\n");
  // The line alt.test is split across two pieces. Leading spaces before misc.x are dropped and
  // "..dot" is dot-unstuffed to ".dot"; lines inside the list produce no reply.
  EXPECT_EQ(FeedAll(reader, {"215 list follows\r\ncomp.lang.c 7 1 y\r\nalt.te", "st 2 1 y\r\n  misc.x 0 1 n\r\n..dot 1 1 y\r\n"}), "");
  EXPECT_EQ(reader.TakeGroups(), (std::vector<std::string>{"comp.lang.c", "alt.test", "misc.x", ".dot"}));
  EXPECT_EQ(reader.Feed(".\r\n"), "QUIT\r\n");
  EXPECT_EQ(reader.state(), NntpListReader::State::kDone);
  // GroupCount still reports 4 after TakeGroups, so taking groups does not reset the count.
  EXPECT_EQ(reader.GroupCount(), 4);
}

TEST(NntpListReader, StatusLinesSplitAcrossReads) {
  NntpListReader reader("bob", "secret");
  // Nothing is sent until the greeting's line is complete; the CR alone does not end it.
  EXPECT_EQ(FeedAll(reader, {"20", "0 ok\r"}), "");
  EXPECT_EQ(reader.Feed("\n"), "AUTHINFO USER bob\r\n");
  EXPECT_EQ(reader.Feed("381 more\r\n"), "AUTHINFO PASS secret\r\n");
  EXPECT_EQ(reader.Feed("281 ok\r\n"), "LIST\r\n");
  EXPECT_EQ(reader.Feed("215 x\r\na 1 1 y\r\n.\r\n"), "QUIT\r\n");
  EXPECT_EQ(reader.TakeGroups(), (std::vector<std::string>{"a"}));
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> replies;
};

class NntpRefusals : public ::testing::TestWithParam<RefusalCase> {};

// A refused greeting, login or LIST ends the exchange with QUIT and adds no group.
TEST_P(NntpRefusals, EndWithQuitAndNoGroup) {
  NntpListReader reader("bob", "pw");
  std::string last;
  for (const std::string& reply : GetParam().replies) last = reader.Feed(reply);
  EXPECT_EQ(last, "QUIT\r\n");
  EXPECT_EQ(reader.state(), NntpListReader::State::kFailed);
  EXPECT_TRUE(reader.TakeGroups().empty());
  // After a failure, later list lines are ignored and produce no reply.
  EXPECT_EQ(reader.Feed("comp.lang.c 1 1 y\r\n.\r\n"), "");
}

INSTANTIATE_TEST_SUITE_P(All, NntpRefusals,
                         ::testing::Values(RefusalCase{"greeting", {"502 no access\r\n"}},
                                           RefusalCase{"user", {"200 ok\r\n", "482 no\r\n"}},
                                           RefusalCase{"password", {"200 ok\r\n", "381 more\r\n", "481 wrong\r\n"}},
                                           RefusalCase{"list", {"200 ok\r\n", "381 more\r\n", "281 ok\r\n", "480 login\r\n"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NntpListReader, AFinishedListIgnoresMoreAndCloseMidListFails) {
  NntpListReader reader;
  // A 201 greeting is accepted as well as 200.
  reader.Feed("201 ok\r\n");
  EXPECT_EQ(reader.Feed("215 x\r\ncomp 1 1 y\r\n.\r\n"), "QUIT\r\n");
  // Once the list is done, further input is ignored and the state stays kDone.
  EXPECT_EQ(reader.Feed("500 what?\r\n"), "");
  EXPECT_EQ(reader.state(), NntpListReader::State::kDone);

  NntpListReader dropped;
  // A whole exchange can arrive in one Feed. Closing the peer mid-list fails the reader but keeps
  // the complete comp line and drops the partial one.
  dropped.Feed("200 ok\r\n215 x\r\ncomp 1 1 y\r\nalt.te");
  dropped.PeerClosed();
  EXPECT_EQ(dropped.state(), NntpListReader::State::kFailed);
  EXPECT_EQ(dropped.TakeGroups(), (std::vector<std::string>{"comp"}));
}

}  // namespace
}  // namespace bvk::editors
