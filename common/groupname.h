#pragma once
// Group names from outside become paths, so they are checked before use, and every path part
// built from a group name is ASCII lower case (the file system compares case, names do not).
#include <string>
#include <string_view>

namespace bvk {

constexpr size_t kMaxGroupNameLength = 127;

// Components of letters, digits, "+", "-" and "_", joined by single dots, at most 127 bytes.
bool IsValidGroupName(std::string_view name);

// The top-level hierarchy: the name up to its first "." (the whole name without one).
std::string_view HierarchyOf(std::string_view name);

// Relative directory of a group below NewsPath: lower case, "." replaced by "/".
std::string GroupDirectory(std::string_view name);

// Name of a group's catalog file in GroupPath: lower-case hierarchy + ".cat".
std::string CatalogFileName(std::string_view name);

// A bare file name that cannot leave its directory (no "/", not "." or "..", not empty).
bool IsPlainFileName(std::string_view name);

}  // namespace bvk
