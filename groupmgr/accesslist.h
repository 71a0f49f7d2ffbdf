#pragma once
// A user's newsgroup access list seen from one group: whether the list permits the group (the
// service's own rule, common/grouppatterns.h), and the change that gives the group the chosen
// permission while every group that is neither it nor below it keeps its permission.
// Entries are separated by "," and ";"; the manager inserts with ";".
#include <optional>
#include <string>
#include <string_view>

namespace bvk::groupmgr {

constexpr size_t kAccessListWidth = 8000;

bool IsPermitted(std::string_view group, std::string_view accessList);

// The list after choosing `permit` for the group; the list itself when nothing needs to change
// (a list holding "<" is left alone when permitting). nullopt when the result would not fit the
// field (7999 bytes).
// Deny: when the group is permitted, "!G" goes before the first entry that names the group, or
// at the end. Permit: when it is not, an entry that is exactly "!G" is removed first; if the
// group is still not permitted, "G" goes before the first entry that names it (or at the end),
// and "*" is appended when the list held no allowing entry.
std::optional<std::string> ApplyPermission(std::string_view accessList, std::string_view group, bool permit);

// Whether a ";"/","/blank-separated name list holds the name (ignoring case).
bool NameListHolds(std::string_view names, std::string_view name);

}  // namespace bvk::groupmgr
