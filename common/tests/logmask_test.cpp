#include "common/logmask.h"

#include <gtest/gtest.h>

#include <string>

namespace bvk {
namespace {

TEST(LogMask, LineTable) {
  const std::string longName = "X login name " + std::string(200, 'a');
  struct Case { const char* direction; std::string line; std::string expected; } cases[] = {
      {"-->", "PASS secret", "PASS **********"},
      {"<--", "pass secret", "PASS **********"},
      {"-->", "PASSWORD secret", "PASSWORD secret"},  // only the PASS command
      {"-->", "AUTHINFO PASS secret", "AUTHINFO PASS **********"},
      {"-->", "authinfo pass two words", "AUTHINFO PASS **********"},
      {"-->", "AUTHINFO USER bob", "AUTHINFO USER bob"},
      {"-->", "PUTSTREAM LOGIN admin secret", "PUTSTREAM LOGIN admin **********"},
      // A password with blanks is masked whole, not only its last word.
      {"-->", "PUTSTREAM LOGIN admin my secret", "PUTSTREAM LOGIN admin **********"},
      {"-->", "x login bob", "x login **********"},
      {"<--", "x login bob", "x login bob"},  // only received lines
      {"-->", "LOGIN bob secret", "LOGIN bob secret"},  // " login " needs a blank before it
      {"<DATA>", "PASS secret", "PASS secret"},
      {"<DATA>", "AUTHINFO PASS secret", "AUTHINFO PASS secret"},
      {"-->", "GROUP comp.lang.c", "GROUP comp.lang.c"},
      {"-->", longName, "X login name **********"},
      // However the words are spaced, the service reads the same command: so does the mask.
      {"-->", "AUTHINFO\tPASS secret", "AUTHINFO PASS **********"},
      {"-->", "AUTHINFO  PASS secret", "AUTHINFO PASS **********"},
      {"-->", "AUTHINFO PASS\tsecret", "AUTHINFO PASS **********"},
      {"-->", " \tAUTHINFO \t PASS \t secret", "AUTHINFO PASS **********"},
      {"-->", "PASS\tsecret", "PASS **********"},
      {"-->", "  pass secret", "PASS **********"},
      {"-->", "AUTHINFO\tUSER bob", "AUTHINFO\tUSER bob"},  // nothing to hide: as received
      // The sub-command is read right after the command word, with or without blanks.
      {"-->", "AUTHINFOPASS secret", "AUTHINFO PASS **********"},
      {"-->", "authinfopass\tsecret", "AUTHINFO PASS **********"},
      {"-->", "AuthInfoPass  two words", "AUTHINFO PASS **********"},
      {"<--", "AUTHINFOPASS secret", "AUTHINFO PASS **********"},
      {"-->", "AUTHINFOPASS", "AUTHINFOPASS"},  // no password given
      {"-->", "AUTHINFOUSER bob", "AUTHINFOUSER bob"},
      {"-->", "AUTHINFOXPASS secret", "AUTHINFOXPASS secret"},  // a sub-command XPASS, refused
      // The administration login "user|password", well formed or not.
      {"-->", "PUTSTREAM LOGIN root|pw", "PUTSTREAM LOGIN **********"},
      {"-->", " PUTSTREAM LOGIN root|pw x", "PUTSTREAM LOGIN root **********"},
      {"-->", "PUTSTREAM\tLOGIN\troot|pw", "PUTSTREAM LOGIN **********"},
      {"-->", "PUTSTREAM  LOGIN  root|my pw", "PUTSTREAM LOGIN root **********"},
      {"-->", "PUTSTREAM LOGIN |pw", "PUTSTREAM LOGIN **********"},
      // The words found wherever they lie in a long line, across every eight bytes.
      {"-->", "\t\t\t\t\t\t\tpass x", "PASS **********"},
      {"-->", "\t\t\t\t\t\tpAsS x", "PASS **********"},
      {"-->", "XXXXXXXXXXXXXXXXXXXXX login bob", "XXXXXXXXXXXXXXXXXXXXX login **********"},
      {"-->", "XXXXXXXXXXXXXXXXXXXXXX LoGiN bob", "XXXXXXXXXXXXXXXXXXXXXX LoGiN **********"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskLogLine(c.direction, c.line), c.expected) << c.line;
    std::string appended = "before ";
    AppendMaskedLogLine(appended, c.direction, c.line);
    EXPECT_EQ(appended, "before " + std::string(c.expected)) << c.line;
  }
}

TEST(LogMask, EveryLineOfATextIsMasked) {
  EXPECT_EQ(MaskLogText("-->", "QUIT\r\n\r\nPASS secret\r\n"), "QUIT\r\n\r\nPASS **********\r\n");
  EXPECT_EQ(MaskLogText("-->", "AUTHINFO USER u\nAUTHINFO PASS p"), "AUTHINFO USER u\nAUTHINFO PASS **********");
  EXPECT_EQ(MaskLogText("-->", ""), "");
}

}  // namespace
}  // namespace bvk
