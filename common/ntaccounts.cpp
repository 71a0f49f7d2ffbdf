/*
 * Checks a user's group membership when asked, then copies the account's full name from the system
 * account database into fullName.
 */
#include "common/ntaccounts.h"

#include <optional>

#include "common/recordcodec.h"
#include "common/settings.h"
#include "platform/accounts.h"

namespace bvk {

bool GetNtUserGroups(std::string_view user, std::string& fullName, std::string_view group, bool checkGroup) {
  if (!Settings()->IsWindowsNt) return false;
  // The group check runs before the name lookup, so a failed check leaves fullName untouched.
  if (checkGroup && !IsAccountInGroup(user, group)) return false;
  if (std::optional<std::string> name = AccountFullName(user)) fullName = std::string(CutUtf8(*name, 255));
  return true;
}

}  // namespace bvk
