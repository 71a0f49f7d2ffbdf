#pragma once
// Filing an article into its newsgroups: each group's next number, its file created exclusively,
// the catalog counters, the stored text, the group's article list, the message-id
// index and the optional mail copy.
//
// Storing is split in steps so that a cross-posted article's Xref can name exactly the groups
// and numbers that hold it, and so that a store that fails half-way (a full disk) can be taken
// back whole: ReserveArticleSlot gives the number and writes the catalog (and may be refused),
// MakeArticleFile makes each slot's file once no catalog is locked (so stores of one hierarchy
// wait for each other's catalog writes only), then every slot's text, then every article record,
// then every index record are written; a failed step releases every slot, and nothing of the
// article is left. A number given back is taken by the next store when no later one was given and
// it was never listed; a listed one may have been seen by a reader and is never given again (the
// group's high stays at it). The mail copies go out only once the article is stored.
// Each slot is written into the store's intent record (service/storeintent.h) before its file is
// made, so that a store cut off by a kill is taken back at the next start.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"
#include "platform/time.h"
#include "service/store/articleheader.h"
#include "service/store/listturn.h"

namespace bvk {

class StoreIntent;

struct ArticleSlot {
  GroupRecord record;  // as written back to the catalog
  int32_t number = 0;
  std::string fileName;  // "%08x.in"
  std::string path;
  int fd = -1;
  DosDateTime stamp;
  int64_t size = 0;
  int32_t previousLow = 0, previousHigh = 0;
  uint16_t previousDate = 0, previousTime = 0;  // of the group's last article
  bool made = false;     // its file was made by this store
  bool counted = false;  // the catalog counts it (for a slot read back from an intent: may)
  bool listed = false;   // its article record is in group.dat
  bool indexed = false;  // its index record is in the index file
  ListTurnRef turn;      // until it is listed or given up: its place in group.dat's order
};

enum class SlotResult { kReserved, kRefused, kFailed };

// Takes the group's next number, updates the counters and writes the record to the catalog; the
// counters are those of the catalog (the given record stands for a new group only), all under the
// catalog's lock, so stores of other catalogs go on meanwhile. The number's file is made
// afterwards, without the lock, by MakeArticleFile. kRefused: a new group that may not be created;
// kFailed: the catalog could not be written. The catalog, when given, is the group's catalog
// opened by a caller that holds its lock. The intent, when given, receives the slot before the
// catalog is written (kFailed when it cannot be written).
SlotResult ReserveArticleSlot(GroupRecord& record, int64_t articleSize, bool subgroupsOnly,
                              ArticleSlot& slot, CatalogGroupFile* catalog = nullptr,
                              StoreIntent* intent = nullptr);
// Creates the reserved number's file exclusively (with the group's directories). When a file of
// that number exists already (a catalog behind its files), the number is given back and the next
// one whose file does not exist is taken instead, under the catalog's lock. kFailed (errno set):
// no file was made; the slot is then still to be released. Nothing to do for a slot made before.
SlotResult MakeArticleFile(ArticleSlot& slot, bool subgroupsOnly = false,
                           StoreIntent* intent = nullptr);

// Tests: called with the path of each article file right after it is made (where a kill would
// leave it empty); empty to stop.
void SetArticleFileMadeHook(std::function<void(const std::string&)> hook);

// Takes back what a store of the article wrote for the slot, as far as it got: the index record
// of the id in the slot's group, the article record of its number, the article file, and the
// counters the reservation added to the catalog (only when the catalog holds the slot's number,
// that is when the reservation reached it). Every part is safe to take back twice but the
// counters.
void ReleaseArticleSlot(ArticleSlot& slot, std::string_view messageId,
                        const std::string& indexFile);

// The catalog part of ReleaseArticleSlot alone, for a recovery that may be cut off and run again:
// `givenBack` is asked, under the catalog's lock and with the record as it is, before anything is
// changed: 1 when the record's counters were given back already (a recovery before this one), 0
// to give them back now, -1 to leave the record as it is. The ends and the number (`seen`: the
// slot was listed) are decided from the catalog and the list and go back once however often this
// runs. False when the catalog could not be written or `givenBack` said -1; true also when the
// catalog never counted the slot.
using CountersGivenBack = std::function<int(const GroupRecord& record)>;
bool ReleaseSlotCounters(const ArticleSlot& slot, bool seen, const CountersGivenBack& givenBack);

// The article being filed into its reserved slots. Each step writes one thing for every slot and
// is false, with errno telling why, at the first write that fails.
class SlotWriter {
 public:
  SlotWriter(std::vector<ArticleSlot>& slots, int receivedFd, const HeaderRecord& header,
             std::string_view originFeed, std::string indexFile, int64_t hint = -1);
  // The store's intent record (holding every slot before the first step writes): removed once the
  // article is stored or taken back.
  void UseIntent(StoreIntent* intent) { intent_ = intent; }
  // The received article held whole in memory (it must outlive the writer): its stored form is
  // then made once and written to every slot in one piece. The received file may then be -1.
  void UseReceivedText(std::string_view text) { receivedText_ = text; }
  // Every slot's file (MakeArticleFile), before the Xref is made: a number may change here.
  bool MakeFiles(bool subgroupsOnly = false);
  // Makes the files not made yet first.
  bool WriteTexts();
  // The index records, each insert hinted by the one before.
  bool InsertIndexRecords();
  bool AppendRecords();
  // For a store that did not look the id up before (it was looked up when it was offered): the
  // index is searched for it under the same hold of its lock as the inserts. When another store
  // filed it meanwhile, no record is written and InsertIndexRecords fails with FiledMeanwhile().
  void LookUpWhenInserting() { lookUpWhenInserting_ = true; }
  bool FiledMeanwhile() const { return filedMeanwhile_; }
  // Takes back everything the steps and the reservations wrote.
  void ReleaseAll();
  // The copies for groups that ask for one; after the article is stored.
  void SendMailCopies();
  // All of the above in order; false (with everything released) when a step failed.
  bool Store();
  // The offset of the last index record written (the hint the writer was given before that).
  int64_t Hint() const { return hint_; }

 private:
  std::vector<ArticleSlot>& slots_;
  int receivedFd_;
  std::string_view receivedText_;
  // The article's overview entry, made from its stored text when that is in memory.
  std::optional<std::string> overviewEntry_;
  const HeaderRecord& header_;
  std::string originFeed_;
  std::string indexFile_;
  int64_t hint_;
  StoreIntent* intent_ = nullptr;
  bool lookUpWhenInserting_ = false;
  bool filedMeanwhile_ = false;
};

// One group: reservation and store. Returns the offset of the index record, or the given hint
// when nothing was stored.
int64_t StoreArticleInGroup(int receivedFd, int64_t hint, int64_t articleSize, GroupRecord record,
                            const HeaderRecord& header, std::string_view originFeed,
                            const std::string& indexFile, bool subgroupsOnly);

}  // namespace bvk
