#pragma once
// The user editor's form apart from its view: the membership trees of a user account or a user
// group, the flags it owns (0x8 of a user; 0x1 and 0x2 of a group) and the member-of lists of
// the users that a group edit adds or removes. Names compare ignoring case everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applet/editors/feededitormodel.h"
#include "applet/editors/flagtable.h"
#include "common/userrecord.h"

namespace bvk::editors {

constexpr size_t kMemberOfWidth = 1024;

// Image of a user list entry: 0 a user, 1 a user group, 2 a group with NT security.
int UserImage(const UserRecord& record);
bool IsUserGroup(const UserRecord& record);

struct NamedEntry {
  std::string name;
  int image = 0;
  bool operator==(const NamedEntry&) const = default;
};

struct Membership {
  std::vector<NamedEntry> available;
  std::vector<NamedEntry> selected;
};

// A user account: the groups without NT security; selected those of its member-of list, in
// that list's order. Names that match no such group are not shown.
Membership GroupsOfUser(const UserRecord& user, const std::vector<UserRecord>& all);
// A user group: the users (not groups); selected those whose member-of list names the group.
Membership MembersOfGroup(std::string_view groupName, const std::vector<UserRecord>& all);

struct UserForm {
  bool group = false;
  std::string name, password, confirm, description, ntAccount, ntDomain;
  CheckStates checks;  // kUserFlagTable or kGroupFlagTable
  Membership membership;
  std::vector<PatternEntry> access;
  bool passwordUnreadable = false;  // shown empty; left empty, the stored one stays
};

UserForm LoadUserForm(const UserRecord& record, const std::vector<UserRecord>& all);
// OK: a group needs a name; a user a name and two passwords equal ignoring case. A new or
// changed name must be a valid user name.
bool UserFormAcceptable(const UserForm& form, std::string_view storedName);

enum class UserStoreError { kNone, kInvalid, kMemberOfTooLong, kAccessTooLong };
// Writes the form into the record; `keepAccess` leaves the access list as it is (remote mode).
UserStoreError StoreUserForm(const UserForm& form, UserRecord& record, bool keepAccess);

// Brings the users of `all` in line with a group's selected members: a listed user that is no
// longer selected loses every entry of the group's name, a selected one that is not listed gets
// it appended. Changed users get the change mark; their indices are returned. nullopt (and
// nothing changed) when a member-of list would not fit its field.
std::optional<std::vector<size_t>> ApplyGroupMembers(std::vector<UserRecord>& all, std::string_view groupName,
                                                     const std::vector<NamedEntry>& selected);

}  // namespace bvk::editors
