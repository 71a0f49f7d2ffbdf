// The session over a loopback socket with a scripted service: connect and login results, replies
// joined from pieces, a gap or a dropped connection mid-reply ending the session with the
// warning, and the process's one session.
#include "admindlg/adminchannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admindlg/adminstrings.h"
#include "common/adminrecords.h"
#include "platform/net.h"
#include "uikit/fakeuiservices.h"
#include "uikit/strings.h"

namespace bvk::admin {
namespace {

// One step of the scripted service: wait for a line starting with `expect` (when given), then
// send `send` after `delayMs`; `close` ends the connection.
struct Step {
  std::string expect;
  std::string send;
  int delayMs = 0;
  bool close = false;
};

class ScriptedService {
 public:
  explicit ScriptedService(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = OpenListener("127.0.0.1", 0, 4);
    port_ = LocalPort(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedService() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::vector<std::string> received;  // read after the channel is done

 private:
  void Run() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string buffer;
    for (const Step& s : steps_) {
      if (!s.expect.empty()) {
        size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
          char piece[512];
          ssize_t n = ::recv(fd, piece, sizeof piece, 0);
          if (n <= 0) break;
          buffer.append(piece, static_cast<size_t>(n));
        }
        if (end == std::string::npos) break;
        received.push_back(buffer.substr(0, end));
        buffer.erase(0, end + 2);
      }
      if (s.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
      if (!s.send.empty()) ::send(fd, s.send.data(), s.send.size(), MSG_NOSIGNAL);
      if (s.close) break;
    }
    // Read whatever else comes (the QUIT) until the client closes.
    char piece[512];
    ssize_t n;
    while (!steps_.empty() && !steps_.back().close && (n = ::recv(fd, piece, sizeof piece, 0)) > 0)
      received.emplace_back(piece, static_cast<size_t>(n));
    ::close(fd);
  }
  std::vector<Step> steps_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

constexpr AdminWaits kShortWaits{2000, 2000, 300};
const char kGreeting[] = "200 news.example.org BRANTOVIK NNTP-Server ready\r\n";

class AdminChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { AddAdminStrings(); }
  void TearDown() override { SetAdminSocket(nullptr); }
  ui::FakeUiServices ui;
};

TEST_F(AdminChannelTest, LoginOpensTheSessionAndRepliesAreJoinedFromPieces) {
  ScriptedService service({{"", kGreeting},
                           {"PUTSTREAM LOGIN admin|secret", "200 OK\r\n"},
                           {"GETSTREAM RASENTRY", "Office|"},
                           {"", "Home|\r\n", 150}});
  auto result = SocketAdminChannel::Connect("127.0.0.1", service.port(), "admin", "secret", kShortWaits);
  ASSERT_TRUE(result.channel) << result.errorId;
  SetAdminSocket(std::move(result.channel));
  ASSERT_NE(AdminSocket(), nullptr);
  auto reply = AdminSocket()->Exchange("GETSTREAM RASENTRY", ReplyKind::kLine);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "Office|Home|\r\n");
  SetAdminSocket(nullptr);  // the normal end sends QUIT
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(AdminChannelTest, ConnectFailures) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    int errorId;
  };
  const Case cases[] = {
      {"refused password", {{"", kGreeting}, {"PUTSTREAM LOGIN", "502 Authentication failed\r\n"}},
       kStrInvalidPassword},
      {"host not admitted", {{"", "502 Permission denied\r\n", 0, true}}, kStrGeneralFailure},
      {"no login reply", {{"", kGreeting}, {"PUTSTREAM LOGIN", "", 0, true}}, kStrGeneralFailure},
  };
  for (const auto& c : cases) {
    ScriptedService service(c.script);
    auto result = SocketAdminChannel::Connect("127.0.0.1", service.port(), "admin", "wrong", kShortWaits);
    EXPECT_FALSE(result.channel) << c.what;
    EXPECT_EQ(result.errorId, c.errorId) << c.what;
  }
  // A closed port, and a name that does not resolve.
  int probe = OpenListener("127.0.0.1", 0, 1);
  const int closedPort = LocalPort(probe);
  ::close(probe);
  EXPECT_EQ(SocketAdminChannel::Connect("127.0.0.1", closedPort, "a", "b", kShortWaits).errorId, kStrNoResponse);
  EXPECT_EQ(SocketAdminChannel::Connect("no-such-host.invalid", 119, "a", "b", kShortWaits).errorId, kStrHostUnknown);
}

TEST_F(AdminChannelTest, DroppedConnectionMidRequestEndsTheSessionWithTheWarning) {
  ScriptedService service({{"", kGreeting},
                           {"PUTSTREAM LOGIN", "200 OK\r\n"},
                           {"GETSTREAM NNTP", "news.example.org|admin@", 0, true}});
  auto result = SocketAdminChannel::Connect("127.0.0.1", service.port(), "admin", "secret", kShortWaits);
  ASSERT_TRUE(result.channel);
  SetAdminSocket(std::move(result.channel));
  EXPECT_FALSE(AdminSocket()->Exchange("GETSTREAM NNTP", ReplyKind::kLine));
  EXPECT_EQ(AdminSocket(), nullptr);  // local mode from now on
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(ui.messages[0].text.startsWith(ui::Str(kStrConnectionBroken)));
  EXPECT_TRUE(ui.messages[0].text.contains("local system"));
}

TEST_F(AdminChannelTest, GapBetweenPiecesIsNoReplyButSilenceEndsAQuietList) {
  ScriptedService service({{"", kGreeting},
                           {"PUTSTREAM LOGIN", "200 OK\r\n"},
                           {"GETSTREAM NTUSERS", "Sales  (x)|staff  ()|"},
                           {"GETSTREAM NNTP", "news|"},
                           {"", "rest|\r\n", 600}});
  auto result = SocketAdminChannel::Connect("127.0.0.1", service.port(), "admin", "secret", kShortWaits);
  ASSERT_TRUE(result.channel);
  AdminChannel& channel = *result.channel;
  auto groups = channel.Exchange("GETSTREAM NTUSERS", ReplyKind::kQuiet);
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, "Sales  (x)|staff  ()|");
  EXPECT_FALSE(channel.Exchange("GETSTREAM NNTP", ReplyKind::kLine));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_FALSE(channel.Exchange("GETSTREAM SYSTEM", ReplyKind::kLine));  // nothing more is sent
}

// The settings line comes without a line end: it is whole at its last field's "|", in pieces too,
// without waiting for the service to fall silent.
TEST_F(AdminChannelTest, SettingsLineIsWholeAtItsLastField) {
  std::string line;
  for (size_t i = 0; i < kSettingsLineFields; ++i) line += "f" + std::to_string(i) + "|";
  const size_t half = line.size() / 2;
  ScriptedService service({{"", kGreeting},
                           {"PUTSTREAM LOGIN", "200 OK\r\n"},
                           {"GETSTREAM NNTP", line.substr(0, half)},
                           {"", line.substr(half), 100},
                           {"GETSTREAM SYSTEM", "1.2.3.4|1.00.04|\r\n"}});
  AdminWaits waits = kShortWaits;
  waits.nextMs = 60000;  // a wait for silence would fail the test by its time-out
  auto result = SocketAdminChannel::Connect("127.0.0.1", service.port(), "admin", "secret", waits);
  ASSERT_TRUE(result.channel);
  const auto started = std::chrono::steady_clock::now();
  auto settings = result.channel->Exchange("GETSTREAM NNTP", ReplyKind::kSettings);
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, line);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(result.channel->Exchange("GETSTREAM SYSTEM", ReplyKind::kLine));
}

// A group page is entry lines and then "|||": a line end inside it does not end the reply, but a
// refusal line does.
TEST_F(AdminChannelTest, GroupPageIsWholeAtItsClosingBars) {
  const std::string first = "c|comp.c|||||||||||||||||\r\n";
  const std::string second = "os|comp.os|||||||||||||||||\r\n";
  ScriptedService service({{"", kGreeting},
                           {"PUTSTREAM LOGIN", "200 OK\r\n"},
                           {"GETSTREAM GROUP comp", first},
                           {"", second + "~2|", 100},
                           {"", "|||", 100},
                           {"GETSTREAM GROUP alt", "500 Store failed\r\n"}});
  AdminWaits waits = kShortWaits;
  waits.nextMs = 60000;  // a wait for silence would fail the test by its time-out
  auto result = SocketAdminChannel::Connect("127.0.0.1", service.port(), "admin", "secret", waits);
  ASSERT_TRUE(result.channel);
  auto page = result.channel->Exchange("GETSTREAM GROUP comp|0", ReplyKind::kGroupPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, first + second + "~2||||");
  auto refused = result.channel->Exchange("GETSTREAM GROUP alt|0", ReplyKind::kGroupPage);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "500 Store failed\r\n");
}

}  // namespace
}  // namespace bvk::admin
