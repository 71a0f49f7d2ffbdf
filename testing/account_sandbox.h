#pragma once
// Unix accounts for tests without touching the machine's: nss_wrapper serves a private passwd and
// group file and pam_wrapper runs the "bvknntp" PAM service on pam_matrix with a private password
// file. The wrappers must be preloaded, so a test runs itself again in a child process.
#include <string>
#include <vector>

namespace bvk::testing {

struct SandboxAccount {
  std::string name;
  std::string password;
  std::string pamService = "bvknntp";  // another service makes the account check refuse
  std::vector<std::string> groups;     // supplementary groups
};

class AccountSandbox {
 public:
  // Writes the files; every account gets a primary group of its own name. With recordRemoteHost,
  // every authentication first writes its PAM_RHOST (pam_exec) for SandboxRemoteHosts. A
  // failDelayUs above 0 has the stack ask for that delay after a failure (pam_faildelay), as
  // pam_unix does.
  explicit AccountSandbox(const std::vector<SandboxAccount>& accounts, bool recordRemoteHost = false,
                          unsigned failDelayUs = 0);
  ~AccountSandbox();
  AccountSandbox(const AccountSandbox&) = delete;
  AccountSandbox& operator=(const AccountSandbox&) = delete;

  // Runs the current test again in a child process with the wrappers loaded and this sandbox
  // named in the environment; returns the child's exit status (0: every assertion passed).
  int RunCurrentTestInside() const;

 private:
  std::string dir_;
};

// True inside the child that RunCurrentTestInside started.
bool InsideAccountSandbox();

// Inside: the PAM_RHOST of each authentication so far, in order ("" where none was set).
std::vector<std::string> SandboxRemoteHosts();

}  // namespace bvk::testing
