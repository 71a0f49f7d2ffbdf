#include "platform/dialup.h"

#include <cstdlib>

#include "platform/fs.h"
#include "platform/root.h"

namespace bvk {

namespace {
std::string PeersDir() { return UnderRoot("/etc/ppp/peers"); }
}  // namespace

std::string DialupBackend() {
  const char* choice = std::getenv("BRANTOVIK_DIALUP");
  return choice && std::string(choice) == "pppd" ? "pppd" : "none";
}

bool IsDialupInstalled() { return DialupBackend() == "pppd" && IsDirectory(PeersDir()); }

bool ListDialupEntries(std::vector<std::string>& entries) {
  entries.clear();
  if (!IsDialupInstalled()) return false;
  for (const auto& entry : ListDirectory(PeersDir())) {
    if (!entry.isDirectory) entries.push_back(entry.name);
  }
  return true;
}

}  // namespace bvk
