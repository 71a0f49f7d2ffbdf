#pragma once
// A group's overview side files ("overview.idx" and "overview.dat" beside its group.dat, records
// in service/store/overviewrecord.h): what XOVER, XHDR and NEWNEWS read instead of the articles
// and the whole list, so that a range of k articles costs a binary search and about k entries.
//
// The writers of group.dat keep them in step, under group.dat's PathLock: a store adds its
// article's slot and entry after its record (OverviewRecordAppended), a body completion makes the
// entry again (OverviewRecordChanged), a store taken back removes the slot, and whoever writes
// group.dat whole (expiry, the rebuild utility) makes them anew for it (BuildOverviewFiles).
// Readers take no lock: the slots are read up to the end of group.dat's records as they find it;
// records past the last slot, slots that fail their check and entries that fail their hash are
// read from the articles instead; side files that belong to another group.dat or do not match
// it are not used at all (and are to be rebuilt: OverviewReader::NeedsRebuild).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/keptfile.h"
#include "platform/fs.h"
#include "service/store/articlerecord.h"
#include "service/store/overviewrecord.h"

namespace bvk {

// Records beyond the last slot that a writer fills in itself; more make the side files stale.
constexpr int64_t kOverviewCatchUp = 64;

// --- Writers: each holds (or takes) group.dat's lock.

// Made anew from group.dat as it is, written beside it and renamed over the old ones (readers
// that have them open go on reading the old ones whole). The articles are read without the
// lock held, unless the caller holds it; what changed in group.dat meanwhile is brought in under
// the lock. A group without group.dat loses its side files. False when they could not be
// written (the old ones, if any, stay and are seen to be stale), or when `stop` was set meanwhile.
bool BuildOverviewFiles(std::string_view group, const std::atomic<bool>* stop = nullptr);
// Side files of the group's records that name another group.dat or overview.dat (the database
// copied or restored: new inodes, the same contents) are made this group.dat's by a new head, when
// their first, middle and last slots match its records and it is not further ahead of them than a
// writer fills in. False when they do not (or name this one already): they are to be built anew.
bool AdoptOverviewFiles(std::string_view group);
// An article's entry made before its record is appended, without group.dat's lock, so that the
// lock is held for the appends only.
struct PreparedOverviewEntry {
  bool made = false;
  std::optional<std::string> entry;  // none: the file could not be read
};
// `entry`: the entry the caller made from the article's text (MakeOverviewEntryFromText), or null
// to make it from the article's file.
PreparedOverviewEntry PrepareOverviewEntry(std::string_view group, const ArticleRecord& record,
                                           const std::string* entry = nullptr);
// The record just appended to group.dat at `position` (its records before the append);
// `listFd`: group.dat as the caller holds it open, or -1; `made`: its entry, if prepared.
// `kept`: what the caller keeps beside group.dat's kept file (common/keptfile.h), or null. What
// an append leaves there spares the next one the check of the side files' head and the read of
// their last slot: it holds while group.dat's kept file is current, since every writer of the
// side files holds group.dat's lock (a look at their sizes still sees a change by hand).
void OverviewRecordAppended(std::string_view group, const ArticleRecord& record,
                            int64_t position, int listFd = -1,
                            const PreparedOverviewEntry* made = nullptr,
                            std::unique_ptr<KeptBeside>* kept = nullptr);
// The record at `position` changed in place (its article too, say by a completed body).
void OverviewRecordChanged(std::string_view group, const ArticleRecord& record,
                           int64_t position);
// The record at `position` was taken out of group.dat.
void OverviewRecordRemoved(std::string_view group, int64_t position);

// What a slot holds of its record: a record changed since its slot was written does not match.
uint32_t OverviewRecordHash(const ArticleRecord& record);
// Whether the slot was written for the record, `bytesHash` the hash of the record's bytes as
// read (OverviewReader::ReadRecords): those are the record's encoding unless another program
// wrote it, so the record is encoded again only when they do not match.
bool SlotMatchesRecord(const OverviewSlot& slot, const ArticleRecord& record, uint32_t bytesHash);

// The header fields the entries keep now (the built-in ones and those of overview.fmt).
std::vector<std::string> CurrentOverviewFields();
// An article's entry, or none when its file cannot be read.
std::optional<std::string> MakeOverviewEntry(const std::string& articlePath,
                                             const std::vector<std::string>& fields);
// The same entry from the article's plain text as its file holds it (the store has it in memory);
// none where only the file tells (see ArticleSizeAndLinesOfText).
std::optional<std::string> MakeOverviewEntryFromText(std::string_view text,
                                                     const std::vector<std::string>& fields);

// Called with the group of side files found stale or missing (the service repairs them in the
// background); nothing is done without one.
void SetOverviewRebuildRequest(void (*request)(std::string_view group));
void RequestOverviewRebuild(std::string_view group);

// --- Readers.

// One command's view of the side files, for one thread at a time (its reads share buffers).
class OverviewReader {
 public:
  explicit OverviewReader(std::string_view group);
  // False: no usable side files (missing, stale, unreadable); then nothing else is to be asked.
  bool Usable() const { return usable_.has_value(); }
  // Whether they are behind group.dat by more than a writer fills in, or unusable.
  bool NeedsRebuild() const;
  // group.dat's records when it was opened, and how many of them have slots.
  int64_t Records() const { return records_; }
  int64_t Slots() const { return usable_.value_or(0); }
  // The first place whose record's number is at least `number` (numbers ascend in group.dat),
  // searched outwards from `guess` (or from where a list without gaps would hold the number), so
  // that a list with few gaps costs a few reads.
  int64_t LowerBound(int32_t number, int64_t guess = -1) const;
  // The first place from which on a record may be dated at or after `stamp`: every record
  // before it is dated earlier.
  int64_t FirstDatedFrom(uint32_t stamp) const;
  // Records [from, to) of group.dat; `hashes`, if given, gets the hash of each record's bytes as
  // the file holds them (see SlotMatchesRecord).
  bool ReadRecords(int64_t from, int64_t to, std::vector<ArticleRecord>& out,
                   std::vector<uint32_t>* hashes = nullptr) const;

  struct Item {
    int64_t place = 0;
    OverviewSlot slot;
    bool good = false;  // slot and entry passed their checks
    std::string_view entry;  // in the reader, until its next ReadItems
  };
  // The slots and entries of places [from, to) (to at most Slots()).
  bool ReadItems(int64_t from, int64_t to, std::vector<Item>& out) const;

 private:
  std::optional<OverviewSlot> SlotAt(int64_t place) const;
  int32_t NumberAt(int64_t place) const;  // a torn slot's number comes from group.dat

  std::string dir_;
  UniqueFd list_, index_, data_;
  mutable std::string recordBytes_, slotBytes_, entryBytes_;  // kept for the next read
  int64_t records_ = 0;
  std::optional<int64_t> usable_;
};

}  // namespace bvk
