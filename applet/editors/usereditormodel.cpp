/*
 * Converts between stored UserRecord values and the editor's UserForm, and keeps group membership
 * consistent across all records. LoadUserForm builds a form from one record plus the full list.
 * UserFormAcceptable and StoreUserForm check a form and write it back. ApplyGroupMembers then
 * rewrites users' memberOf lists after a group's members were edited. Names are compared without
 * regard to case throughout. memberOf is split with SplitList and rebuilt with JoinList under a
 * width limit that can fail.
 */
#include "applet/editors/usereditormodel.h"

#include "applet/editors/userimportparser.h"
#include "common/textutil.h"

namespace bvk::editors {

namespace {

// True if any item of the list equals name, ignoring case; an empty list gives false.
bool ListNames(std::string_view list, std::string_view name) {
  for (const std::string& item : SplitList(list)) {
    if (EqualsNoCase(item, name)) return true;
  }
  return false;
}

bool Named(const std::vector<NamedEntry>& entries, std::string_view name) {
  for (const NamedEntry& e : entries) {
    if (EqualsNoCase(e.name, name)) return true;
  }
  return false;
}

}  // namespace

// Unix-group security is a property of groups: a record with it is a group even without 0x1.
bool IsUserGroup(const UserRecord& record) {
  return (record.flags & (userflags::kGroup | userflags::kNtSecurity)) != 0;
}

int UserImage(const UserRecord& record) {
  // Checked before the group test, so a record with kNtSecurity shows image 2 even though it is
  // also a group. Other groups show 1 and users 0.
  if (record.flags & userflags::kNtSecurity) return 2;
  return IsUserGroup(record) ? 1 : 0;
}

Membership GroupsOfUser(const UserRecord& user, const std::vector<UserRecord>& all) {
  Membership m;
  for (const UserRecord& r : all) {
    // Only groups without kNtSecurity can be offered to a user; they start as available and move
    // to selected below.
    if (IsUserGroup(r) && !(r.flags & userflags::kNtSecurity)) m.available.push_back({r.name, 1});
  }
  // Selected groups follow the order of memberOf. A name that matches no available group is not
  // shown, and because a moved entry leaves available, a name repeated in memberOf moves only
  // once.
  for (const std::string& name : SplitList(user.memberOf)) {
    for (size_t i = 0; i < m.available.size(); ++i) {
      if (EqualsNoCase(m.available[i].name, name)) {
        m.selected.push_back(m.available[i]);
        m.available.erase(m.available.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
  }
  return m;
}

Membership MembersOfGroup(std::string_view groupName, const std::vector<UserRecord>& all) {
  Membership m;
  for (const UserRecord& r : all) {
    if (IsUserGroup(r)) continue;
    // An empty group name, as for a new group, puts every user under available. Named() keeps a
    // user that appears twice from being selected twice.
    if (!groupName.empty() && ListNames(r.memberOf, groupName)) {
      if (!Named(m.selected, r.name)) m.selected.push_back({r.name, 0});
    } else {
      m.available.push_back({r.name, 0});
    }
  }
  return m;
}

UserForm LoadUserForm(const UserRecord& record, const std::vector<UserRecord>& all) {
  UserForm form;
  form.group = IsUserGroup(record);
  form.name = record.name;
  form.description = record.description;
  form.passwordUnreadable = record.secretUnreadable;
  // An unreadable secret leaves both password fields empty. StoreUserForm treats empty fields in
  // that case as keeping the stored password.
  if (!record.secretUnreadable) form.password = form.confirm = record.password;
  if (form.group) {
    form.ntAccount = record.ntAccount;
    // An empty domain is shown as "." and StoreUserForm stores "." for an empty field, so the two
    // stay in step.
    form.ntDomain = record.ntDomain.empty() ? "." : record.ntDomain;
    form.checks = ChecksOf(kGroupFlagTable, record.flags);
    form.membership = MembersOfGroup(record.name, all);
  } else {
    form.checks = ChecksOf(kUserFlagTable, record.flags);
    form.membership = GroupsOfUser(record, all);
  }
  form.access = SplitPatternList(record.accessList);
  return form;
}

bool UserFormAcceptable(const UserForm& form, std::string_view storedName) {
  if (form.name.empty()) return false;
  // An unchanged name skips IsValidUserName, so a stored name is accepted as it stands; only a new
  // or renamed one must be valid.
  if (form.name != storedName && !IsValidUserName(form.name)) return false;
  if (form.group) return true;
  // Groups have no password; for users the two fields are compared without regard to case.
  return EqualsNoCase(form.password, form.confirm);
}

UserStoreError StoreUserForm(const UserForm& form, UserRecord& record, bool keepAccess) {
  if (!UserFormAcceptable(form, record.name)) return UserStoreError::kInvalid;
  UserRecord out = record;
  // In a remote session the stored access list is kept as is. Otherwise it is rebuilt from the
  // form and fails with kAccessTooLong if it exceeds kListWidth, before anything is written.
  std::optional<std::string> access = keepAccess ? record.accessList : BuildPatternList(form.access, kListWidth);
  if (!access) return UserStoreError::kAccessTooLong;
  out.accessList = *access;
  out.name = form.name;
  out.description = form.description;
  if (form.group) {
    out.flags = FlagsOf(kGroupFlagTable, record.flags, form.checks, userflags::kGroup, userflags::kGroup);
    out.ntAccount = form.ntAccount;
    out.ntDomain = form.ntDomain.empty() ? "." : form.ntDomain;
  } else {
    out.flags = FlagsOf(kUserFlagTable, record.flags, form.checks, userflags::kGroup, 0);
    std::vector<std::string> names;
    for (const NamedEntry& e : form.membership.selected) names.push_back(e.name);
    auto memberOf = JoinList(names, kMemberOfWidth);
    if (!memberOf) return UserStoreError::kMemberOfTooLong;
    out.memberOf = *memberOf;
    // The password is replaced unless the stored one is unreadable and the field was left empty.
    // Replacing it makes the secret readable again.
    if (!(form.passwordUnreadable && form.password.empty())) {
      out.password = form.password;
      out.secretUnreadable = false;
    }
  }
  // The caller's record is assigned only after every check passed, so any error leaves it
  // unchanged.
  record = std::move(out);
  return UserStoreError::kNone;
}

std::optional<std::vector<size_t>> ApplyGroupMembers(std::vector<UserRecord>& all, std::string_view groupName,
                                                     const std::vector<NamedEntry>& selected) {
  // Collects every change before applying one. If a single user's list would exceed
  // kMemberOfWidth, the function returns nullopt with no record touched.
  std::vector<std::pair<size_t, std::string>> changes;
  for (size_t i = 0; i < all.size(); ++i) {
    const UserRecord& u = all[i];
    if (IsUserGroup(u)) continue;
    const bool isSelected = Named(selected, u.name);
    const bool listed = ListNames(u.memberOf, groupName);
    // Listed but no longer selected: rebuilds the list without every case-insensitive match of the
    // group name.
    if (listed && !isSelected) {
      std::vector<std::string> kept;
      for (const std::string& item : SplitList(u.memberOf)) {
        if (!EqualsNoCase(item, groupName)) kept.push_back(item);
      }
      changes.emplace_back(i, *JoinList(kept, kMemberOfWidth));
    } else if (isSelected && !listed) {
      std::vector<std::string> items = SplitList(u.memberOf);
      items.emplace_back(groupName);
      auto joined = JoinList(items, kMemberOfWidth);
      if (!joined) return std::nullopt;
      changes.emplace_back(i, *joined);
    }
  }
  std::vector<size_t> changed;
  for (auto& [i, list] : changes) {
    all[i].memberOf = std::move(list);
    // Each rewritten user is flagged kChanged, and its index is returned so the caller knows which
    // records to save.
    all[i].flags |= userflags::kChanged;
    changed.push_back(i);
  }
  return changed;
}

}  // namespace bvk::editors
