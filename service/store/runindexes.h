#pragma once
// The feed indexes ("<feed>.idx") of the pull runs of this service whose articles are not in
// index.dat yet. A run's articles are filed there until its index is merged into index.dat, so
// "is this id known" asks index.dat and every one of these. A run claims its index from its start
// until after that merge; an index whose merge failed (a full disk) stays known here as unmerged
// until a later merge takes it in (the next run, the start, or the scheduler's minute).
//
// A lookup asks these before index.dat: a merge writes index.dat before it removes the feed
// index, so an id on its way from one to the other is found in one of them.
#include <string>
#include <string_view>
#include <vector>

#include "common/msgindex.h"
#include "service/store/feedfilename.h"

namespace bvk {

class RunIndexClaim {
 public:
  explicit RunIndexClaim(std::string fileName);
  ~RunIndexClaim();
  RunIndexClaim(const RunIndexClaim&) = delete;
  RunIndexClaim& operator=(const RunIndexClaim&) = delete;

 private:
  std::string fileName_;
};

// Merges the feed index into index.dat. True when it is gone (merged, or there was none); false
// when it is still there, and it then stays among the indexes a lookup asks until a later merge.
bool MergeRunIndex(const std::string& fileName);
// Merges every unmerged index whose run has ended; returns how many are left. Returns at once
// when another thread is doing it.
size_t MergeUnmergedRunIndexes();
// Unmerged indexes (not counting those of runs going on): a cheap test for the scheduler.
bool HasUnmergedRunIndexes();

// Appends the id's records of every claimed or unmerged index.
void FindInRunIndexes(std::string_view messageId, std::vector<IndexRecord>& out);
// Every record of the id in the claimed and unmerged indexes and in index.dat.
void FindFiledRecords(std::string_view messageId, std::vector<IndexRecord>& out);
// Whether a claimed or unmerged index holds the id.
bool IsIdInRunIndexes(std::string_view messageId);
// Whether a claimed or unmerged index or index.dat holds the id.
bool IsIdFiled(std::string_view messageId);

}  // namespace bvk
