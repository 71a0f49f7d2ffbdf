#include "service/store/runindexes.h"

#include <map>
#include <mutex>

#include "common/lockrank.h"

namespace bvk {

namespace {

RankedMutex gMutex(LockRank::kRunIndexClaims);
// A name may be claimed twice (a feed whose runs overlap); it stays until the last release.
std::map<std::string, int>& Claims() {
  static std::map<std::string, int> claims;
  return claims;
}

std::vector<std::string> ClaimedNames() {
  std::lock_guard<RankedMutex> lock(gMutex);
  std::vector<std::string> names;
  for (const auto& [name, count] : Claims()) names.push_back(name);
  return names;
}

}  // namespace

RunIndexClaim::RunIndexClaim(std::string fileName) : fileName_(std::move(fileName)) {
  std::lock_guard<RankedMutex> lock(gMutex);
  ++Claims()[fileName_];
}

RunIndexClaim::~RunIndexClaim() {
  std::lock_guard<RankedMutex> lock(gMutex);
  auto it = Claims().find(fileName_);
  if (it != Claims().end() && --it->second <= 0) Claims().erase(it);
}

void FindInRunIndexes(std::string_view messageId, std::vector<IndexRecord>& out) {
  for (const std::string& name : ClaimedNames()) {
    std::vector<IndexRecord> found;
    IndexFindAll(messageId, name, found);
    out.insert(out.end(), found.begin(), found.end());
  }
}

bool IsIdFiled(std::string_view messageId) {
  IndexRecord r;
  if (IndexFind(messageId, "index.dat", r, -1) >= 0) return true;
  for (const std::string& name : ClaimedNames()) {
    if (IndexFind(messageId, name, r, -1) >= 0) return true;
  }
  return false;
}

}  // namespace bvk
