/*
 * Places system paths below the BRANTOVIK_ROOT prefix; unset or empty leaves them unchanged.
 */
#include "platform/root.h"

#include <cstdlib>

namespace bvk {

std::string RootDir() {
  const char* env = std::getenv("BRANTOVIK_ROOT");
  std::string root = env ? env : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string UnderRoot(std::string_view absolutePath) {
  std::string path = RootDir();
  // A relative path gets a separator: root "/tmp/r" with "etc" gives "/tmp/r/etc".
  if (absolutePath.empty() || absolutePath.front() != '/') path += '/';
  path += absolutePath;
  return path;
}

std::string RunDir() { return UnderRoot("/run/brantovik"); }

}  // namespace bvk
