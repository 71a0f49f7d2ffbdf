#pragma once
// The feed indexes ("<feed>.idx") of the pull and import runs going on in this service. A run's
// articles are filed there until the run merges its index into index.dat, so "is this id known"
// asks index.dat and every one of these. A run claims its index from its start until after that
// merge.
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

// Appends the id's records of every claimed index.
void FindInRunIndexes(std::string_view messageId, std::vector<IndexRecord>& out);
// Whether index.dat or a claimed index holds the id.
bool IsIdFiled(std::string_view messageId);


}  // namespace bvk
