#pragma once
// The article lists (group.dat) of the groups read lately, kept open with their figures, so that
// a reader's lookup costs neither an open nor a look at the file while nothing changed. An entry
// holds the open file and, as of its last look, the number of whole records and the numbers of the
// first and the last one (the group's count, low and high): a few hundred bytes whatever the
// group's size; the records themselves are read where a lookup needs them (service/grouplist).
//
// An entry is looked at again (one stat; the two end records read again) once this process let go
// of an exclusive lock of the list (its writers all hold it: stores, expiry, body completion, the
// undo of a store) or, in the service (SetGroupCacheOutsideCheck), a second after its last look, so
// that a write of another process (the rebuild utility) is seen within a second. A list replaced
// by a rename is opened anew; a reader that holds the old one goes on with it. Readers never wait
// for a writer: nothing here takes the list's lock, and a look holds only the entry's own mutex.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/store/filesseen.h"
#include "service/store/grouplist.h"

namespace bvk {

// The group's list as of now; !Exists() when the group has no group.dat (or an invalid name).
GroupList OpenGroupList(std::string_view group);

// The article files that readers of the group found there lately (service/store/filesseen.h),
// kept in its list's entry: a copy, and what a reader adds to it.
FilesSeen GroupFilesSeen(std::string_view group);
void NoteGroupFilesSeen(std::string_view group, const FileIdentity& state, int64_t lookBeganNs,
                        int32_t low, int32_t high);

// The budget over all groups, in bytes of memory (the group lists' share of CacheMemory, which
// sets it; tests); also bounded to kMaxOpenLists open files.
void SetGroupCacheBudget(size_t bytes);
constexpr size_t kMaxOpenLists = 256;
// How long a file found unchanged is not looked at again while this process writes nothing
// (kOutsideWriteBoundNs in the service, whose writers all hold the file's lock); 0, the default
// for tools and tests, looks at the file at every use.
void SetGroupCacheOutsideCheck(int64_t ns);
// Drops every entry (tests).
void ClearGroupCache();

struct GroupCacheStats {
  uint64_t hits = 0;   // answered without a look at the file
  uint64_t looks = 0;  // looked at (stat, and the end records when it changed)
  uint64_t opens = 0;  // opened anew (first use, or replaced)
  size_t groups = 0;
  size_t bytes = 0;
};
GroupCacheStats GroupCacheStatistics();

}  // namespace bvk
