#pragma once
// Unix accounts: groups and users from NSS, logons through PAM (service "bvknntp").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

constexpr const char* kPamServiceName = "bvknntp";

// Names of every group NSS knows, in the order NSS gives them.
std::vector<std::string> ListAccountGroups();

// True when the user's primary group or one of its supplementary groups is `group`.
bool IsAccountInGroup(std::string_view user, std::string_view group);

// The full name (first GECOS field) of a user; nullopt when NSS does not know the user.
std::optional<std::string> AccountFullName(std::string_view user);

enum class LogonStatus {
  kOk,             // password right and the account may log on now
  kAccountRefused, // password right, but the account check refused (expired, locked, ...)
  kNoPrivilege,    // this process may not check the password
  kFailed,         // wrong password, unknown user or another PAM failure
};

struct LogonResult {
  LogonStatus status = LogonStatus::kFailed;
  int pamCode = 0;  // the PAM result of the failing step
};

// pam_authenticate, then pam_acct_mgmt, with the password supplied by the conversation. A delay
// that a module asks for after a failure is not waited for here: the caller delays its answer.
// `remoteHost` (PAM_RHOST) is the address the login came from, so that a failed login can be
// traced to it.
LogonResult LogonAccount(std::string_view user, std::string_view password, std::string_view remoteHost = {});

}  // namespace bvk
