/*
 * Builds a private set of Unix accounts for tests. The constructor writes a passwd file, a group
 * file, a pam_matrix password file and a "bvknntp" PAM stack into a new temporary folder.
 * RunCurrentTestInside starts this test binary again on the current test alone, with the wrappers
 * preloaded and pointed at those files. The folder is named in the environment, so the child can
 * tell it is inside and SandboxRemoteHosts can read what the probe recorded. The destructor
 * deletes the folder, so the sandbox must outlive the child's run, which RunCurrentTestInside
 * waits for.
 */
#include "testing/account_sandbox.h"

#include <gtest/gtest.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

// The parent's whole environment is copied from here into the child.
extern char** environ;

namespace bvk::testing {

namespace {

constexpr const char* kInsideVariable = "BVK_ACCOUNT_SANDBOX";
constexpr const char* kPamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr const char* kPamFailDelay = "/usr/lib/x86_64-linux-gnu/security/pam_faildelay.so";

// Writes the text exactly, replacing whatever the file held.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The sanitizer runtime must come first in LD_PRELOAD; find the one this process runs with.
int FindAsan(dl_phdr_info* info, size_t, void* data) {
  std::string name = info->dlpi_name ? info->dlpi_name : "";
  if (name.find("libasan.so") != std::string::npos) {
    *static_cast<std::string*>(data) = name;
    return 1;
  }
  return 0;
}

// Without the sanitizer, only the two wrappers are preloaded.
std::string Preload() {
  std::string asan;
  dl_iterate_phdr(FindAsan, &asan);
  std::string preload = "libpam_wrapper.so:libnss_wrapper.so";
  return asan.empty() ? preload : asan + ":" + preload;
}

}  // namespace

AccountSandbox::AccountSandbox(const std::vector<SandboxAccount>& accounts, bool recordRemoteHost,
                               unsigned failDelayUs) {
  // mkdtemp replaces the XXXXXX in place, so the buffer itself becomes the folder's name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "bvkaccounts.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/pam.d");

  std::string passwd, passdb;
  std::map<std::string, std::set<std::string>> members;
  // Accounts get ids from 5000 in the order given, and each account's uid equals its gid.
  int id = 5000;
  std::map<std::string, int> gids;
  for (const auto& a : accounts) {
    gids[a.name] = id;
    passwd += a.name + ":x:" + std::to_string(id) + ":" + std::to_string(id) + ":" + a.name +
              " Tester,,,:/nonexistent:/bin/false\n";
    passdb += a.name + ":" + a.password + ":" + a.pamService + "\n";
    for (const auto& g : a.groups) members[g].insert(a.name);
    ++id;
  }
  std::string group;
  // Every account's own group carries no members, because the account is already in it by its gid.
  for (const auto& [name, gid] : gids) group += name + ":x:" + std::to_string(gid) + ":\n";
  // Supplementary groups take the ids after the accounts, in name order. With two accounts at 5000
  // and 5001, the first such group is 5002. Their members are comma-joined in name order.
  for (const auto& [name, users] : members) {
    std::string list;
    for (const auto& u : users) list += (list.empty() ? "" : ",") + u;
    group += name + ":x:" + std::to_string(id++) + ":" + list + "\n";
  }
  WriteText(dir_ + "/passwd", passwd);
  WriteText(dir_ + "/group", group);
  WriteText(dir_ + "/passdb", passdb);
  const std::string module = std::string(kPamMatrix) + " passdb=" + dir_ + "/passdb\n";
  std::string probe;
  if (recordRemoteHost) {
    // The probe line comes before pam_matrix, so it records the remote host even when the password
    // then fails.
    probe = std::string("auth optional ") + BVK_PAM_PROBE + " rhost=" + dir_ + "/rhost\n";
  }
  if (failDelayUs > 0) {
    probe += "auth optional " + std::string(kPamFailDelay) + " delay=" + std::to_string(failDelayUs) + "\n";
  }
  // The stack runs the optional probe and delay first, then pam_matrix as required for both the
  // auth and the account step.
  WriteText(dir_ + "/pam.d/bvknntp", probe + "auth required " + module + "account required " + module);
}

AccountSandbox::~AccountSandbox() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

int AccountSandbox::RunCurrentTestInside() const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The filter names exactly this test, so the child runs nothing else.
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Inherited LD_PRELOAD and GTEST_ variables are dropped, so that only this preload applies and
    // gtest settings from the environment cannot change which tests the child runs.
    if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("GTEST_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("LD_PRELOAD=" + Preload());
  env.push_back("PAM_WRAPPER=1");
  env.push_back("PAM_WRAPPER_SERVICE_DIR=" + dir_ + "/pam.d");
  env.push_back("NSS_WRAPPER_PASSWD=" + dir_ + "/passwd");
  env.push_back("NSS_WRAPPER_GROUP=" + dir_ + "/group");
  env.push_back(std::string(kInsideVariable) + "=" + dir_);

  std::vector<char*> envp;
  // The pointers point into env, which lives until the spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filterArg = filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives 128 plus the signal number, so any death is nonzero.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool InsideAccountSandbox() { return std::getenv(kInsideVariable) != nullptr; }

// Empty outside the sandbox or before any authentication, with one line per authentication.
std::vector<std::string> SandboxRemoteHosts() {
  std::vector<std::string> hosts;
  const char* dir = std::getenv(kInsideVariable);
  if (!dir) return hosts;
  std::ifstream in(std::string(dir) + "/rhost");
  for (std::string line; std::getline(in, line);) hosts.push_back(line);
  return hosts;
}

}  // namespace bvk::testing
