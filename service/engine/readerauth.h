#pragma once
// The check of a reader's name and password (AUTHINFO) and of an administrator's login
// (PUTSTREAM LOGIN): users of users.dat first, then Unix accounts admitted by user groups
// with account security (flag 0x2).
#include <string>
#include <string_view>

#include "common/userrecord.h"
#include "service/engine/answer.h"
#include "service/engine/session.h"

namespace bvk {

// True when the user may log in from the peer; `record` then holds the record that admitted
// the reader (the user, or for a Unix account the user group), whose access list the session
// takes. With `administratorQuery`, true only for an administrator of users.dat who may log in
// from that peer. On failure `reply` holds the status line to send (with CR LF).
bool AuthenticateUser(std::string_view user, std::string_view password, std::string_view peerAddress,
                      std::string& reply, UserRecord& record, bool administratorQuery);

// Guessing passwords costs time: a failed login is logged with the peer's host and answered
// after about a second (on the engine's timer, no worker held), and the connection closes after
// the third failure on it.
constexpr uint32_t kFailedLoginDelayMs = 1000;
constexpr int kLoginFailuresPerConnection = 3;

// The answer to a failed AUTHINFO PASS or PUTSTREAM LOGIN with its refusal `reply`; `logged`:
// the reply goes to the traffic log (not for the administration channel).
Answer FailedLoginAnswer(Session& session, std::string_view user, std::string reply, bool logged);

}  // namespace bvk
