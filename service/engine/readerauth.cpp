#include "service/engine/readerauth.h"

#include <optional>
#include <vector>

#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/ntaccounts.h"
#include "common/textutil.h"
#include "platform/accounts.h"
#include "service/engine/peeraccess.h"

namespace bvk {

namespace {

bool ListContains(std::string_view list, std::string_view name) {
  size_t at = 0;
  while (at < list.size()) {
    std::string token;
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

bool AuthenticateUser(std::string_view user, std::string_view password, std::string_view peerAddress,
                      std::string& reply, UserRecord& record, bool administratorQuery) {
  reply = "502 Authentication failed\r\n";
  record = UserRecord{};
  FeedRecord entry;
  if (!FindPeerFeed(peerAddress, entry)) return false;
  std::vector<UserRecord> users;
  if (!LoadUserRecords(users)) return false;

  for (const auto& candidate : users) {
    if (candidate.flags & userflags::kGroup) continue;
    if (candidate.secretUnreadable) continue;  // its password cannot be checked here
    if (!EqualsNoCase(candidate.name, user) || !EqualsNoCase(candidate.password, password)) continue;
    if (!AdmittedFrom(candidate, entry)) continue;
    if (administratorQuery && !(candidate.flags & userflags::kAdministrator)) return false;
    record = candidate;
    return true;
  }
  if (administratorQuery) return false;

  // Unix accounts: the same name and password give the same answer for every group, so PAM is
  // asked once.
  std::optional<LogonResult> logon;
  for (const std::string& groupName : Tokens(entry.list)) {
    const UserRecord* group = nullptr;
    for (const auto& candidate : users) {
      if ((candidate.flags & userflags::kNtSecurity) && EqualsNoCase(candidate.name, groupName)) {
        group = &candidate;
        break;
      }
    }
    if (!group) continue;
    if (!logon) logon = LogonAccount(user, password, peerAddress);
    switch (logon->status) {
      case LogonStatus::kOk: {
        std::string fullName;
        if (group->ntAccount.empty() || GetNtUserGroups(user, fullName, group->ntAccount, true)) {
          record = *group;
          return true;
        }
        break;
      }
      case LogonStatus::kNoPrivilege:
        reply = "502 Authentication failed; No privileges to logon\r\n";
        break;
      case LogonStatus::kAccountRefused:
      case LogonStatus::kFailed:
        reply = FailureWithCode(logon->pamCode);
        break;
    }
  }
  return false;
}

Answer FailedLoginAnswer(Session& session, std::string_view user, std::string reply, bool logged) {
  const bool last = ++session.loginFailures >= kLoginFailuresPerConnection;
  // At the error level, so that guessing shows in a log of the default level.
  WriteLog(kLogError, session.connectionId, session.peerAddress, "***",
           "Login failed for '" + std::string(user) + "' from " + session.peerAddress +
               (last ? "; connection closed" : "") + "\r\n");
  LaterWait wait;
  wait.delayMs = kFailedLoginDelayMs;
  return Answer::Later(std::move(wait), [reply = std::move(reply), logged, last](Session& s) {
    if (last) s.state = sessionstate::kQuit;
    return logged ? Answer::Refused(reply) : Answer::Unlogged(reply);
  });
}

}  // namespace bvk
