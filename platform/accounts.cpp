/*
 * Reads Unix accounts through the reentrant NSS calls and checks passwords through PAM. Every NSS
 * helper grows its buffer the same way: it starts at the size sysconf reports (or 4096), doubles
 * on ERANGE and gives up at 1 MiB. LogonAccount runs one PAM transaction per call: Converse
 * answers the prompts from a Credentials value on LogonAccount's stack, NoFailDelay takes the
 * failure delay, and then authentication and the account check run in turn, their results mapped
 * to a LogonStatus.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace bvk {

namespace {

// Buffer size for the reentrant NSS calls; grown while they report ERANGE.
size_t InitialBufferSize() {
  // sysconf returns -1 when the system sets no limit; 4096 is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

bool LookupUser(const std::string& user, passwd& entry, std::vector<char>& buffer) {
  buffer.assign(InitialBufferSize(), 0);
  for (;;) {
    passwd* found = nullptr;
    int rc = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // From 4096, eight doublings reach 1 MiB (1u << 20); an ERANGE after that is no longer retried
    // and leads to the failure return.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.assign(buffer.size() * 2, 0);
      continue;
    }
    // An unknown user gives rc 0 with found left null, so both are checked.
    return rc == 0 && found != nullptr;
  }
}

std::optional<std::string> GroupName(gid_t gid) {
  std::vector<char> buffer(InitialBufferSize());
  for (;;) {
    group entry{};
    group* found = nullptr;
    int rc = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return std::nullopt;
    // gr_name points into `buffer`, so it is copied before the buffer is freed.
    return std::string(entry.gr_name);
  }
}

struct Credentials {
  std::string user;
  std::string password;
};

// Answers PAM's prompts: the password for hidden prompts, the user name for visible ones.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  // Zero prompts or more than PAM_MAX_NUM_MSG is a conversation error, which also keeps the calloc
  // size bounded.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* credentials = static_cast<const Credentials*>(data);
  // calloc zeroes every reply, so informational prompts carry a null resp. PAM frees the array and
  // each resp with free, so they must come from calloc and strdup.
  auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: answer = credentials->password.c_str(); break;
      case PAM_PROMPT_ECHO_ON: answer = credentials->user.c_str(); break;
      default: break;  // informational texts need no answer
    }
    if (answer) {
      replies[i].resp = strdup(answer);
      if (!replies[i].resp) {
        // On failure the copies made so far are freed and nothing is handed back in *responses.
        for (int j = 0; j < i; ++j) free(replies[j].resp);
        free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Takes the delay that a failing module asks for (pam_unix: about two seconds) and waits for
// nothing: the caller answers a failed login late on its own timer, and this thread would be
// held for nothing meanwhile.
void NoFailDelay(int, unsigned, void*) {}

}  // namespace

std::vector<std::string> ListAccountGroups() {
  // The group enumeration keeps one cursor per process.
  static std::mutex cursor;
  std::lock_guard<std::mutex> lock(cursor);
  std::vector<std::string> names;
  std::vector<char> buffer(InitialBufferSize());
  setgrent();
  for (;;) {
    group entry{};
    group* found = nullptr;
    int rc = getgrent_r(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // The end of the enumeration ends the loop, and so does any other error; the names gathered so
    // far are returned.
    if (rc != 0 || !found) break;
    names.emplace_back(entry.gr_name);
  }
  endgrent();
  return names;
}

bool IsAccountInGroup(std::string_view user, std::string_view group) {
  passwd entry{};
  std::vector<char> buffer;
  const std::string name(user);
  if (name.empty() || group.empty() || !LookupUser(name, entry, buffer)) return false;
  // getgrouplist also lists the primary gid. When 32 entries are too few it returns -1 and sets
  // count to the number needed, e.g. 40, and the loop retries with that size.
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(name.c_str(), entry.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      break;
    }
    // A failure whose count is no larger than the vector cannot be cured by growing it.
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<size_t>(count));
  }
  for (gid_t gid : groups) {
    std::optional<std::string> groupName = GroupName(gid);
    if (groupName && *groupName == group) return true;
  }
  return false;
}

std::optional<std::string> AccountFullName(std::string_view user) {
  passwd entry{};
  std::vector<char> buffer;
  if (user.empty() || !LookupUser(std::string(user), entry, buffer)) return std::nullopt;
  std::string gecos = entry.pw_gecos ? entry.pw_gecos : "";
  // GECOS fields are separated by commas: "Full Name,Room 4" gives "Full Name"; with no comma,
  // find returns npos and the whole field is kept.
  return gecos.substr(0, gecos.find(','));
}

LogonResult LogonAccount(std::string_view user, std::string_view password, std::string_view remoteHost) {
  LogonResult result;
  Credentials credentials{std::string(user), std::string(password)};
  // No PAM transaction is started for an empty name; the status stays kFailed.
  if (credentials.user.empty()) {
    result.pamCode = PAM_USER_UNKNOWN;
    return result;
  }
  // The conversation points at `credentials`, so that value must outlive pam_end.
  pam_conv conversation{Converse, &credentials};
  pam_handle_t* handle = nullptr;
  int rc = pam_start(kPamServiceName, credentials.user.c_str(), &conversation, &handle);
  if (rc != PAM_SUCCESS) {
    result.pamCode = rc;
    return result;
  }
  const std::string host(remoteHost);
  // Without a host, rc is still PAM_SUCCESS from pam_start.
  if (!host.empty()) rc = pam_set_item(handle, PAM_RHOST, host.c_str());
  if (rc == PAM_SUCCESS) {
    void (*delay)(int, unsigned, void*) = NoFailDelay;
    rc = pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
  }
  if (rc != PAM_SUCCESS) {
    result.pamCode = rc;
    pam_end(handle, rc);
    return result;
  }
  // PAM_SILENT keeps module messages out; PAM_DISALLOW_NULL_AUTHTOK refuses accounts with an empty
  // password.
  rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) {
    rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    result.status = rc == PAM_SUCCESS ? LogonStatus::kOk : LogonStatus::kAccountRefused;
  } else {
    // Only PAM_PERM_DENIED from authentication counts as missing privilege; every other failure is
    // kFailed.
    result.status = rc == PAM_PERM_DENIED ? LogonStatus::kNoPrivilege : LogonStatus::kFailed;
  }
  // The code kept is that of the last step run: authentication's when it failed, else the account
  // check's.
  result.pamCode = rc;
  pam_end(handle, rc);
  // explicit_bzero is a wipe that is not optimised away, unlike a plain memset of memory about to
  // be freed.
  explicit_bzero(credentials.password.data(), credentials.password.size());
  return result;
}

}  // namespace bvk
