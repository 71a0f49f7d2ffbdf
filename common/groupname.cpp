/*
 * Checks group names and turns them into lower-case relative paths and catalog file names;
 * GroupDirectory and CatalogFileName check nothing, so a name should pass IsValidGroupName first.
 */
#include "common/groupname.h"

#include "common/textutil.h"

namespace bvk {

namespace {
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '_';
}
}  // namespace

bool IsValidGroupName(std::string_view name) {
  if (name.empty() || name.size() > kMaxGroupNameLength) return false;
  // True at the start and after each dot, so a leading, doubled or trailing dot fails: "comp..c"
  // at its second dot, "comp." at the end.
  bool componentStart = true;
  for (char c : name) {
    if (c == '.') {
      if (componentStart) return false;
      componentStart = true;
    } else if (IsNameChar(c)) {
      componentStart = false;
    } else {
      return false;
    }
  }
  return !componentStart;
}

std::string_view HierarchyOf(std::string_view name) {
  size_t dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string GroupDirectory(std::string_view name) {
  std::string dir = ToLowerAscii(name);
  for (char& c : dir) {
    if (c == '.') c = '/';
  }
  return dir;
}

std::string CatalogFileName(std::string_view name) {
  return ToLowerAscii(HierarchyOf(name)) + ".cat";
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace bvk
