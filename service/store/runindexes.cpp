/*
 * Tracks two sets of run indexes under one ranked mutex: those claimed by live RunIndexClaim
 * objects, counted per name, and those whose merge left files behind. Lookups ask the union of
 * both, then index.dat. A merge takes a name out of the unmerged set once nothing of it is left on
 * disk.
 */
#include "service/store/runindexes.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "common/lockrank.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

RankedMutex gMutex(LockRank::kRunIndexClaims);
// A name may be claimed twice (a feed whose runs overlap); it stays until the last release.
std::map<std::string, int>& Claims() {
  static std::map<std::string, int> claims;
  return claims;
}
// Indexes a merge left in NewsPath.
std::set<std::string>& Unmerged() {
  static std::set<std::string> unmerged;
  return unmerged;
}

// Claimed names come first, then unmerged ones not also claimed, so no index is asked twice.
std::vector<std::string> NamesToAsk() {
  std::lock_guard<RankedMutex> lock(gMutex);
  std::vector<std::string> names;
  for (const auto& [name, count] : Claims()) names.push_back(name);
  for (const std::string& name : Unmerged()) {
    if (!Claims().count(name)) names.push_back(name);
  }
  return names;
}

// The index or any of its side files is still on the disk.
bool IndexLeft(const std::string& fileName) {
  // An empty path counts as nothing left; otherwise the index file, or any side-file bytes, means
  // the merge did not finish.
  const std::string path = IndexFilePath(fileName);
  return !path.empty() && (PathExists(path) || IndexTotalBytes(fileName) > 0);
}

}  // namespace

RunIndexClaim::RunIndexClaim(std::string fileName) : fileName_(std::move(fileName)) {
  std::lock_guard<RankedMutex> lock(gMutex);
  ++Claims()[fileName_];
}

RunIndexClaim::~RunIndexClaim() {
  std::lock_guard<RankedMutex> lock(gMutex);
  auto it = Claims().find(fileName_);
  // Each destruction drops the count by one; at zero the name leaves the map, so a name claimed
  // twice stays until both claims end.
  if (it != Claims().end() && --it->second <= 0) Claims().erase(it);
}

bool MergeRunIndex(const std::string& fileName) {
  IndexMerge(fileName, "index.dat");
  // The merge and the disk check run without holding gMutex; only the set update is locked.
  const bool left = IndexLeft(fileName);
  std::lock_guard<RankedMutex> lock(gMutex);
  if (left) {
    Unmerged().insert(fileName);
  } else {
    Unmerged().erase(fileName);
  }
  return !left;
}

size_t MergeUnmergedRunIndexes() {
  static std::atomic<bool> busy{false};
  // exchange returns the old value: a second caller sees true and returns 0 without merging
  // anything.
  if (busy.exchange(true)) return 0;
  std::vector<std::string> ended;
  {
    std::lock_guard<RankedMutex> lock(gMutex);
    // A run going on merges its own index at its end.
    for (const std::string& name : Unmerged()) {
      if (!Claims().count(name)) ended.push_back(name);
    }
  }
  size_t left = 0;
  for (const std::string& name : ended) {
    if (!MergeRunIndex(name)) ++left;
  }
  busy = false;
  return left;
}

bool HasUnmergedRunIndexes() {
  std::lock_guard<RankedMutex> lock(gMutex);
  for (const std::string& name : Unmerged()) {
    if (!Claims().count(name)) return true;
  }
  return false;
}

void FindInRunIndexes(std::string_view messageId, std::vector<IndexRecord>& out) {
  for (const std::string& name : NamesToAsk()) {
    std::vector<IndexRecord> found;
    IndexFindAll(messageId, name, found);
    out.insert(out.end(), found.begin(), found.end());
  }
}

void FindFiledRecords(std::string_view messageId, std::vector<IndexRecord>& out) {
  std::vector<IndexRecord> inRuns;
  FindInRunIndexes(messageId, inRuns);
  IndexFindAll(messageId, "index.dat", out);
  // Only the index.dat records are compared against, so a record found in two run indexes is kept
  // twice.
  const size_t inIndex = out.size();
  for (IndexRecord& r : inRuns) {
    // Met twice while a merge takes it over.
    const auto same = [&](const IndexRecord& o) {
      return EqualsNoCase(o.group, r.group) && EqualsNoCase(o.fileName, r.fileName);
    };
    if (std::none_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(inIndex), same)) {
      out.push_back(std::move(r));
    }
  }
}

bool IsIdInRunIndexes(std::string_view messageId) {
  IndexRecord r;
  for (const std::string& name : NamesToAsk()) {
    // Stops at the first index holding the id; a result of zero or more counts as found.
    if (IndexFind(messageId, name, r, -1) >= 0) return true;
  }
  return false;
}

bool IsIdFiled(std::string_view messageId) {
  if (IsIdInRunIndexes(messageId)) return true;
  IndexRecord r;
  return IndexFind(messageId, "index.dat", r, -1) >= 0;
}

}  // namespace bvk
