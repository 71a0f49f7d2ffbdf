#pragma once
// The rebuild walk: every directory below NewsPath is a newsgroup. Per group it deletes the
// expired article files (-e), adds each parsed article to the new index (-i), rewrites the
// group's group.dat (-i, -c, -e), recounts its catalog record (-c), and counts everything.
// Directories are walked in name order without following links; a directory whose name cannot
// be a group-name component is passed over, and files directly in NewsPath are never looked at.
// A file whose header cannot be parsed stays on disk, unlisted and unindexed, unless -e finds it
// expired. A second file of one message-id in a group is deleted: the group lists and indexes
// the id once, under its lowest number. A group whose group.dat or catalog record could not be
// written (a full disk) keeps what it had and is named among the unwritten ones.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rebuild/indexchunks.h"
#include "rebuild/rebuildoptions.h"
#include "rebuild/rebuildreport.h"

namespace bvk {

class RebuildWalk {
 public:
  // `now`: the run's start, seconds since 1980 of the local time (the expiry's "now").
  RebuildWalk(const RebuildOptions& options, int64_t now, RebuildProgress& progress);

  // Walks the group's directory and every one below it (the root for an empty name); 1.
  int RebuildGroupTree(std::string_view group);

  RebuildTotals& Totals() { return totals_; }
  IndexChunkWriter& Chunks() { return chunks_; }
  const std::vector<std::string>& UnwrittenGroups() const { return unwritten_; }

 private:
  void RebuildGroup(const std::string& group, const std::string& dir);

  RebuildOptions options_;
  int64_t now_;
  RebuildProgress& progress_;
  RebuildTotals totals_;
  IndexChunkWriter chunks_;
  std::vector<std::string> unwritten_;
};

}  // namespace bvk
