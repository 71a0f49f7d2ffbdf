#pragma once
// Message-id index files: fixed 434-byte records sorted by message-id in the one name order,
// in NewsPath ("index.dat", a feed's "%s.idx" and "%s.snt", "delidx.%03lx", "newidx.%03lx").
//
// Offsets are record number x 434. A large file does not shift half of itself for every insert:
// once it holds more than kIndexDirectLimit records it gets side files (common/indexset: a log of
// new records and sorted runs, merged into the file in the background) that every operation here
// reads with the file. Offsets of records found with side files are kIndexPendingBase + 434 x
// the record's place among the id's records. A program that reads an index file by itself first
// calls IndexFlushPending on it; one that replaces or removes it drops the side files with it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

constexpr size_t kIndexRecordSize = 434;
constexpr int64_t kIndexPendingBase = int64_t{1} << 40;
constexpr int64_t kIndexDirectLimit = 128;

struct IndexRecord {
  std::string messageId;  // 128, without angle brackets
  std::string group;      // 128
  std::string feed;       // 128, empty for local posts
  std::string fileName;   // 50
};

std::vector<uint8_t> EncodeIndexRecord(const IndexRecord& record);
IndexRecord DecodeIndexRecord(const uint8_t* bytes);

// One leading "<" dropped, then every trailing ">".
std::string StripAngleBrackets(std::string_view id);

// Full path of an index file name in NewsPath; empty when the name is not a plain file name.
std::string IndexFilePath(const std::string& fileName);

// Whether the index holds the id, for a peer's offer: looked up without the index's lock while its
// cache is current (one of the busiest lookups then waits for no store), else as IndexFind. A
// store of the id going on at the same time may be missed; the store itself looks again under the
// lock before it files the article.
bool IndexHoldsOffered(std::string_view messageId, const std::string& fileName);

// First record of the id (start -1), or the next record of the same id after `start`; -1 if none.
int64_t IndexFind(std::string_view messageId, const std::string& fileName, IndexRecord& out,
                  int64_t start);
// Every record of the id, the file's first, then its side list's. Returns a hint for an insert
// of the id into the same file (its place there as the search found it; checked before use like
// every hint), or -1.
int64_t IndexFindAll(std::string_view messageId, const std::string& fileName,
                     std::vector<IndexRecord>& out);
// Offset at which the record was stored, or -1 with the file as it was (a full disk never
// leaves a torn or shifted file). The record's id is stripped in place.
// The hint (an offset returned by the previous insert) is used only while it still fits the order.
int64_t IndexInsert(const std::string& fileName, IndexRecord& record, int64_t hint);
// Removes every record of the id; true when the file holds at least one record.
bool IndexDelete(std::string_view messageId, const std::string& fileName);
// Removes the one record of the id filed in the group (the undo of an insert); true when found.
bool IndexRemove(std::string_view messageId, std::string_view group, const std::string& fileName);
// Finishes an IndexRemove of the id that a kill or a failed write cut off (one record left twice
// where the records stopped moving); true when nothing is left to finish.
bool IndexFinishRemoval(std::string_view messageId, const std::string& fileName);
// Merges the source into the target (equal ids: target's first) and consumes the source.
bool IndexMerge(const std::string& sourceName, const std::string& targetName);
// Called by a merge once it has committed, before it removes what it consumed: a test stops
// there to leave what a kill at that point leaves.
void SetIndexMergeCommittedHookForTesting(std::function<void()> hook);
// Removes from the target every record whose id and group match a record of the list; consumes
// the list.
bool IndexSubtract(const std::string& listName, const std::string& targetName);
// How long a lookup of an index with side files that this process has not written since it last
// looked goes by what it holds without looking at the files (the service: kOutsideWriteBoundNs,
// so another process's writes show within it); 0, the default, looks at every lookup.
void IndexOutsideCheck(int64_t ns);
// Merges of side files on a thread of their own (the service) instead of the inserting one.
void IndexMaintenanceInBackground(bool on);
// Merges the side files into the file; true when nothing is left pending.
bool IndexFlushPending(const std::string& fileName);
// Calls `each` with every record of the file and its side files, in no defined order; false when
// the file cannot be read. A walk of the whole index, for the rare caller that must find records
// by their group; stores go on meanwhile, and what they add may be seen or not.
bool IndexForEach(const std::string& fileName, const std::function<void(const IndexRecord&)>& each);
// Removes the side files of an index file that was replaced (the file stays).
void IndexDropSideFiles(const std::string& fileName);
// Removes an index file with its side files and its lock file.
void IndexRemoveFile(const std::string& fileName);
// Bytes of the file and its side files.
int64_t IndexTotalBytes(const std::string& fileName);
// The sorted side files (runs, oldest first) and the logs (arrival order) of an index file, as
// paths: for tools and tests.
std::vector<std::string> IndexRunFiles(const std::string& fileName);
std::vector<std::string> IndexLogFiles(const std::string& fileName);

}  // namespace bvk
