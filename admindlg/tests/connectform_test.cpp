/*
 * Tests the connect form's plain helpers without any widgets: the port text a fresh form shows,
 * whether Connect is enabled for what was typed, and what StoreConnectFields keeps. Each test
 * walks a table of cases and tags a failure with the input that caused it.
 */
#include "admindlg/connectform.h"

#include <gtest/gtest.h>

namespace bvk::admin {
namespace {

TEST(ConnectForm, InitialPort) {
  // Empty, zero and negative stored ports all show the default "119"; a positive stored port is
  // shown as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"", "119"}, {"0", "119"}, {"-5", "119"}, {"563", "563"}, {"119", "119"}};
  for (auto [in, shown] : cases) EXPECT_EQ(InitialPortText(in), shown) << in;
}

TEST(ConnectForm, ConnectEnabledOnlyForCompleteFieldsAndRealPorts) {
  struct Case {
    ConnectFields typed;
    bool enabled;
  };
  // Host and login must be non-empty, but the password may be empty. The port must be all digits
  // within 1..65535. A "|" in the host or login, or CR/LF in the password, turns Connect off.
  const Case cases[] = {
      {{"news", "admin", "pw", "", "119"}, true},
      {{"news", "admin", "", "", "65535"}, true},
      {{"", "admin", "pw", "", "119"}, false},
      {{"news", "", "pw", "", "119"}, false},
      {{"news", "admin", "pw", "", ""}, false},
      {{"news", "admin", "pw", "", "0"}, false},
      {{"news", "admin", "pw", "", "70000"}, false},  // would wrap at 16 bits
      {{"news", "admin", "pw", "", "12a"}, false},
      {{"news", "ad|min", "pw", "", "119"}, false},
      {{"news", "admin", "p\r\nGETSTREAM", "", "119"}, false},
      {{"news|x", "admin", "pw", "", "119"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanConnect(c.typed), c.enabled) << c.typed.host << " " << c.typed.login << " " << c.typed.port;
}

TEST(ConnectForm, StoreCutsToWidthsAndRemembersOnlyWhenChecked) {
  // The 200-byte host is cut to 127 bytes, and the fourth field starts as "old" so that the test
  // can see it replaced.
  ConnectFields typed{std::string(200, 'h'), "admin", "secret", "old", "119"};
  ConnectFields kept = StoreConnectFields(typed, true);
  EXPECT_EQ(kept.host.size(), 127u);
  EXPECT_EQ(kept.password, "secret");
  EXPECT_EQ(kept.remembered, "secret");
  // With the flag false the remembered field is emptied even though the typed one held "old",
  // while the password itself is still kept.
  ConnectFields forgotten = StoreConnectFields(typed, false);
  EXPECT_EQ(forgotten.password, "secret");
  EXPECT_EQ(forgotten.remembered, "");
  // 48 bytes and a two-byte character: the character does not fit 49 and is not split.
  std::string login = std::string(48, 'a') + "\xc3\xa9";
  EXPECT_EQ(StoreConnectFields({"h", login, "", "", "1"}, false).login, std::string(48, 'a'));
}

}  // namespace
}  // namespace bvk::admin
