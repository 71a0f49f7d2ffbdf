/*
 * Checks logins in two steps and turns the result into an answer. BeginLogin admits from users.dat
 * alone, or gathers the entry's groups that need an account check; FinishLogin then asks PAM once
 * and tries those groups in order. LoginAnswer wraps both with the brake: a braked login gets 481
 * after the failure delay, and a login decided without PAM is answered directly. One needing PAM
 * runs as pooled later work, whose completion admits and clears the brake's count, or refuses
 * after the rest of the one-second delay.
 */
#include "service/engine/readerauth.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/ntaccounts.h"
#include "common/textutil.h"
#include "platform/accounts.h"
#include "service/engine/loginbrake.h"
#include "service/engine/peeraccess.h"

namespace bvk {

namespace {

bool ListContains(std::string_view list, std::string_view name) {
  size_t at = 0;
  while (at < list.size()) {
    std::string token;
    // The offset from NextToken is relative to the substring, hence the added `at`; empty tokens
    // are skipped.
    at = NextToken(list.substr(at), token, ";") + at;
    if (!token.empty() && EqualsNoCase(token, name)) return true;
  }
  return false;
}

// A restricted user must be named, itself or by one of its groups, in the client entry's list.
bool AdmittedFrom(const UserRecord& user, const FeedRecord& entry) {
  if (!(user.flags & userflags::kRestricted)) return true;
  if (ListContains(entry.list, user.name)) return true;
  size_t at = 0;
  while (at < user.memberOf.size()) {
    std::string group;
    at = NextToken(std::string_view(user.memberOf).substr(at), group, ";") + at;
    if (!group.empty() && ListContains(entry.list, group)) return true;
  }
  return false;
}

std::vector<std::string> Tokens(std::string_view list) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < list.size()) {
    std::string token;
    at = NextToken(list.substr(at), token, ";") + at;
    if (!token.empty()) tokens.push_back(token);
  }
  return tokens;
}

std::string FailureWithCode(int code) {
  return "502 Authentication failed (" + std::to_string(code) + ")\r\n";
}

}  // namespace

LoginCheck BeginLogin(std::string_view user, std::string_view password, std::string_view peerAddress,
                      bool administratorQuery) {
  LoginCheck check;
  FeedRecord entry;
  // Without an admitting client entry or a readable users.dat, the check stays refused with the
  // default 502 and no groups, so PAM is never asked.
  if (!FindPeerFeed(peerAddress, entry)) return check;
  std::vector<UserRecord> users;
  if (!LoadUserRecords(users)) return check;

  for (const auto& candidate : users) {
    if (candidate.flags & userflags::kGroup) continue;
    if (candidate.secretUnreadable) continue;  // its password cannot be checked here
    if (!EqualsNoCase(candidate.name, user) || !EqualsNoCase(candidate.password, password)) continue;
    if (!AdmittedFrom(candidate, entry)) continue;
    // For an administrator query the first admitted match decides: a non-administrator ends the
    // check refused instead of trying later records.
    if (administratorQuery && !(candidate.flags & userflags::kAdministrator)) return check;
    check.admitted = true;
    check.record = candidate;
    return check;
  }
  if (administratorQuery) return check;
  // Groups follow the entry list's order, each the first account-security record of that name, and
  // FinishLogin tries them in that order.
  for (const std::string& groupName : Tokens(entry.list)) {
    for (const auto& candidate : users) {
      if ((candidate.flags & userflags::kNtSecurity) && EqualsNoCase(candidate.name, groupName)) {
        check.unixGroups.push_back(candidate);
        break;
      }
    }
  }
  return check;
}

void FinishLogin(LoginCheck& check, std::string_view user, std::string_view password,
                 std::string_view peerAddress) {
  if (!check.NeedsPam()) return;
  // The same name and password give the same answer for every group, so PAM is asked once.
  const LogonResult logon = LogonAccount(user, password, peerAddress);
  // Only kOk can admit: the first group whose ntAccount is empty or accepted by GetNtUserGroups
  // wins. The other statuses only set the refusal reply.
  for (const UserRecord& group : check.unixGroups) {
    switch (logon.status) {
      case LogonStatus::kOk: {
        std::string fullName;
        if (group.ntAccount.empty() || GetNtUserGroups(user, fullName, group.ntAccount, true)) {
          check.admitted = true;
          check.record = group;
          return;
        }
        break;
      }
      case LogonStatus::kNoPrivilege:
        check.reply = "502 Authentication failed; No privileges to logon\r\n";
        break;
      case LogonStatus::kAccountRefused:
      case LogonStatus::kFailed:
        check.reply = FailureWithCode(logon.pamCode);
        break;
    }
  }
}

bool AuthenticateUser(std::string_view user, std::string_view password, std::string_view peerAddress,
                      std::string& reply, UserRecord& record, bool administratorQuery) {
  LoginCheck check = BeginLogin(user, password, peerAddress, administratorQuery);
  FinishLogin(check, user, password, peerAddress);
  reply = check.reply;
  record = check.admitted ? check.record : UserRecord{};
  return check.admitted;
}

namespace {

// A refusal answered `delayMs` after now; the third on a connection closes it.
Answer RefusedLoginAnswer(Session& session, std::string logText, std::string reply, bool logged,
                          uint32_t delayMs) {
  // Counted per session: the third refusal, braked or failed, sets the session to quit in the
  // completion that sends its reply.
  const bool last = ++session.loginFailures >= kLoginFailuresPerConnection;
  // At the error level, so that guessing shows in a log of the default level.
  WriteLog(kLogError, session.connectionId, session.peerAddress, "***",
           logText + (last ? "; connection closed" : "") + "\r\n");
  LaterWait wait;
  wait.delayMs = delayMs;
  return Answer::Later(std::move(wait), [reply = std::move(reply), logged, last](Session& s) {
    if (last) s.state = sessionstate::kQuit;
    return logged ? Answer::Refused(reply) : Answer::Unlogged(reply);
  });
}

}  // namespace

Answer FailedLoginAnswer(Session& session, std::string_view user, std::string reply, bool logged,
                         uint32_t delayMs) {
  return RefusedLoginAnswer(session, "Login failed for '" + std::string(user) + "' from " + session.peerAddress,
                            std::move(reply), logged, delayMs);
}

Answer BrakedLoginAnswer(Session& session, std::string_view user, int seconds, bool logged) {
  const std::string span = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  return RefusedLoginAnswer(session,
                            "Login of '" + std::string(user) + "' from " + session.peerAddress +
                                " refused unchecked for " + span + ": too many failed logins",
                            "481 Too many failed logins; refused for " + span + "\r\n", logged,
                            kFailedLoginDelayMs);
}

Answer LoginAnswer(Session& session, std::string_view user, std::string_view password,
                   bool administratorQuery, bool logged, LoginAdmitted admitted) {
  const auto started = std::chrono::steady_clock::now();
  // Begin counts the attempt before the password is checked, and only a success takes it back, so
  // a failure needs no further call.
  const LoginBrake::Try attempt = TheLoginBrake().Begin(session.peerAddress, user, LoginBrake::Clock::now());
  if (attempt.refusedSeconds > 0) return BrakedLoginAnswer(session, user, attempt.refusedSeconds, logged);
  LoginCheck check = BeginLogin(user, password, session.peerAddress, administratorQuery);
  if (check.admitted) {
    // Passed gets the time stamp Begin recorded, so exactly that failure is removed.
    TheLoginBrake().Passed(session.peerAddress, user, attempt.at);
    return admitted(session, check.record);
  }
  if (!check.NeedsPam()) return FailedLoginAnswer(session, user, std::move(check.reply), logged);

  struct Pending {
    LoginCheck check;
    std::string user, password, peer;
  };
  // Shared because the pooled work fills it in and the later completion reads it; the password
  // copy is wiped once PAM has seen it.
  auto pending = std::make_shared<Pending>(
      Pending{std::move(check), std::string(user), std::string(password), session.peerAddress});
  LaterWait wait;
  wait.pooled = true;
  wait.work = [pending](const std::atomic<bool>&) {
    FinishLogin(pending->check, pending->user, pending->password, pending->peer);
    explicit_bzero(pending->password.data(), pending->password.size());
  };
  const LoginBrake::Clock::time_point at = attempt.at;
  return Answer::Later(std::move(wait), [pending, started, at, logged, admitted = std::move(admitted)](Session& s) {
    if (pending->check.admitted) {
      TheLoginBrake().Passed(pending->peer, pending->user, at);
      return admitted(s, pending->check.record);
    }
    // One delay from the command, however long PAM took.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const int64_t spentMs = spent.count();
    // If PAM took 300 ms, the refusal waits 700 ms more; at 1200 ms none is left and it goes out
    // with no extra delay.
    const uint32_t left = spentMs >= int64_t{kFailedLoginDelayMs}
                              ? 0
                              : kFailedLoginDelayMs - static_cast<uint32_t>(spentMs);
    return FailedLoginAnswer(s, pending->user, std::move(pending->check.reply), logged, left);
  });
}

}  // namespace bvk
