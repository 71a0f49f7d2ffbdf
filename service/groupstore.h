#pragma once
// Filing an article into one newsgroup: the group's next number with its file created
// exclusively, the catalog counters, the stored text, the optional mail copy, the group's
// article list and the message-id index.
//
// Storing is split in two so that a cross-posted article's Xref can name exactly the groups
// and numbers that hold it: ReserveArticleSlot gives the number and writes the catalog (and
// may be refused), FillArticleSlot writes the article once the header is complete.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/catalog.h"
#include "platform/time.h"
#include "service/articleheader.h"

namespace bvk {

struct ArticleSlot {
  GroupRecord record;  // as written back to the catalog
  int32_t number = 0;
  std::string fileName;  // "%08x.in"
  std::string path;
  int fd = -1;
  DosDateTime stamp;
};

// The data path whose PathLock serialises the reservation of numbers by every store.
std::string StoreLockPath();

// Takes the group's next number whose file does not exist yet, creates that file exclusively
// (with the group's directories), updates the counters and writes the record to the catalog;
// the counters are those of the catalog (the given record stands for a new group only). The
// caller holds the store lock. False when nothing could be reserved; a refused new group
// leaves no file and no directory behind.
bool ReserveArticleSlot(GroupRecord& record, int64_t articleSize, bool subgroupsOnly,
                        ArticleSlot& slot);
// Writes the article into the reserved file, sends the mail copy, appends the group's article
// record and inserts the index record. Returns the offset of the index record, or -1.
int64_t FillArticleSlot(ArticleSlot& slot, int receivedFd, const HeaderRecord& header,
                        std::string_view originFeed, const std::string& indexFile, int64_t hint);

// Both steps for one group. Returns the new index hint, or the given one when nothing was stored.
int64_t StoreArticleInGroup(int receivedFd, int64_t hint, int64_t articleSize, GroupRecord record,
                            const HeaderRecord& header, std::string_view originFeed,
                            const std::string& indexFile, bool subgroupsOnly);

}  // namespace bvk
