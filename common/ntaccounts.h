#pragma once
// Account group membership and full name of a user, from the system's account database.
#include <string>
#include <string_view>

namespace bvk {

// With checkGroup, false unless the user belongs to `group`. True with the user's full name
// (cut to 255 bytes) in `fullName` when the account is known; an unknown account leaves it as
// it was. False on the Windows 95 model.
bool GetNtUserGroups(std::string_view user, std::string& fullName, std::string_view group, bool checkGroup);

}  // namespace bvk
