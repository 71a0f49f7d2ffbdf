#pragma once
// The check of a reader's name and password (AUTHINFO) and of an administrator's login
// (PUTSTREAM LOGIN): users of users.dat first, then Unix accounts admitted by user groups
// with account security (flag 0x2).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/userrecord.h"
#include "service/engine/answer.h"
#include "service/engine/session.h"

namespace bvk {

// The check in two steps, so that PAM (which may take seconds) is asked off the engine's
// workers. BeginLogin does what needs no PAM: the client entry and users.dat. When it leaves
// NeedsPam(), FinishLogin asks PAM once and decides through the Unix-account groups.
struct LoginCheck {
  bool admitted = false;
  std::string reply = "502 Authentication failed\r\n";  // the status line of a refusal
  UserRecord record;  // that admitted the login: the user, or for a Unix account its user group
  std::vector<UserRecord> unixGroups;  // the entry's groups with account security, in its order
  bool NeedsPam() const { return !admitted && !unixGroups.empty(); }
};
LoginCheck BeginLogin(std::string_view user, std::string_view password, std::string_view peerAddress,
                      bool administratorQuery);
void FinishLogin(LoginCheck& check, std::string_view user, std::string_view password,
                 std::string_view peerAddress);

// Both steps at once. True when the user may log in from the peer; `record` then holds the
// record that admitted the reader, whose access list the session takes. With
// `administratorQuery`, true only for an administrator of users.dat who may log in from that
// peer. On failure `reply` holds the status line to send (with CR LF).
bool AuthenticateUser(std::string_view user, std::string_view password, std::string_view peerAddress,
                      std::string& reply, UserRecord& record, bool administratorQuery);

// Guessing passwords costs time: a failed login is logged with the peer's host and answered
// about a second after the command (on the engine's timer, no worker held), the connection
// closes after the third failure on it, and a name or address braked for guessing
// (loginbrake.h) is refused without a check, with 481 and the seconds the brake holds.
constexpr uint32_t kFailedLoginDelayMs = 1000;
constexpr int kLoginFailuresPerConnection = 3;

// The answer to a failed AUTHINFO PASS or PUTSTREAM LOGIN with its refusal `reply`, `delayMs`
// after now; `logged`: the reply goes to the traffic log (not for the administration channel).
Answer FailedLoginAnswer(Session& session, std::string_view user, std::string reply, bool logged,
                         uint32_t delayMs = kFailedLoginDelayMs);
// The answer to a login that the brake refuses for `seconds` without a check.
Answer BrakedLoginAnswer(Session& session, std::string_view user, int seconds, bool logged);

// The answer to a login of `user` with `password` from the session's peer: `admitted` makes
// the answer of a success from the admitting record, a failure is FailedLoginAnswer's. A check
// that needs PAM runs off the workers (pooled) and the answer comes once it is done.
using LoginAdmitted = std::function<Answer(Session&, const UserRecord& record)>;
Answer LoginAnswer(Session& session, std::string_view user, std::string_view password,
                   bool administratorQuery, bool logged, LoginAdmitted admitted);

}  // namespace bvk
