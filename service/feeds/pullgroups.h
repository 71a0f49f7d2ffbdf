#pragma once
// The group list of a pull run: parsing an active-file line, collecting the selected groups per
// top-level hierarchy in a work directory of the run's own (inside GroupPath, so two runs never
// share files and the rename stays on one file system), and merging each hierarchy's list into
// its catalog. A group that is new keeps the peer's numbers; one already there keeps its own and
// gets the list's time as the date of its last article. Descriptions from the peer are outside
// input: "|", CR and LF become blanks.
#include <cstdio>
#include <string>
#include <string_view>

#include "common/catalog.h"

namespace bvk {

// "name high low posting": true when the whole line was read; a record with a name but without
// the posting word keeps what was read and gives false. A name over 127 characters is refused
// (false, no name).
bool ParseActiveLine(std::string_view line, GroupRecord& record);

// Merges a work file "<hierarchy>.$$$" into "<hierarchy>.cat" of GroupPath and deletes it.
bool MergeGroupList(const std::string& listPath);

bool SetGroupDescription(std::string_view group, std::string_view description);

// The prefix of the runs' work directories in GroupPath; leftovers are removed at start.
constexpr const char* kPullWorkPrefix = "~pull.";
void RemovePullWorkDirectories();

class GroupListFiles {
 public:
  GroupListFiles() = default;
  ~GroupListFiles();  // closes and removes the work directory with what is left in it
  GroupListFiles(const GroupListFiles&) = delete;
  GroupListFiles& operator=(const GroupListFiles&) = delete;

  // Appends the record to its hierarchy's file; false when it cannot be written. A failure holds
  // for the rest of the run: MergeAll then merges what was written and still gives false.
  bool Add(const GroupRecord& record);
  // Merges every file written so far into its catalog; false when one failed or a write before.
  bool MergeAll();
  // What failed first (the file and the reason), for the log; empty when nothing did.
  const std::string& Error() const { return error_; }

 private:
  bool CloseCurrent();
  bool Fail(const std::string& what);
  std::string dir_;
  std::string error_;
  std::string currentHierarchy_;
  std::FILE* current_ = nullptr;
};

}  // namespace bvk
