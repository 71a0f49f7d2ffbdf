#pragma once
// service/store/ holds the article database and the store: catalogs, article lists and the
// message-id index (articledb, articlerecord, articleheader, the group cache), this pipeline
// and what it calls (header check, completion, filter rules, group store, article writer, the
// run indexes of feed runs and the push marker the feed engine installs), group selection,
// expiry and service mail. It may use the engine; nothing here includes reading, feeds, admin
// or the shell.
//
// The one call that stores every received article (POST, IHAVE, pull and import feeds): header
// check and completion, then group by group the posting right, the size limit and the filter
// rules, and the store into each group that takes the article.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/engine/clientrights.h"

namespace bvk {

struct StoreOptions {
  std::string originFeed;        // the delivering feed; empty for readers, peers and imports
  bool storeInAnyGroup = false;  // server mode, pull and import feeds: ignore the posting flag
  // Of these the store uses createGroups, subgroupsOnly and noHeaderCheck; feeds set their own.
  ClientRights rights;
  std::string indexFile;  // relative to NewsPath; empty: "index.dat"
  // The reader's address for a POST; a posting host the reader sent is replaced by it.
  // Empty for transit, which keeps the header as received.
  std::string readerAddress;
  // A POST: an id the index holds already is refused, and so is an article that no group takes
  // (unless a filter rule dropped it) when the session may not store into any group.
  bool post = false;
  // The groups the session may store into (the user's newsgroup access list); none: every group.
  std::optional<std::string> accessList;
  // After IHAVE: the id offered (angle brackets optional), which the article must carry; an
  // article without an id is refused then, as one is made only for an article nobody offered.
  std::string offeredId;
  // The offered id was looked up in index.dat when it was offered and not found: it is looked up
  // again only under the index's lock of the inserts (a copy filed meanwhile stands, and this one
  // is taken back).
  bool offerLookedUp = false;
};

// The groups and numbers an article was stored under, in Xref order.
struct StoreOutcome {
  std::string messageId;
  std::vector<std::pair<std::string, int32_t>> stored;
  // The article could not be written (a full disk): a failure of ours, not a refusal.
  bool failed = false;
};

// False, with the text in `error`, for a header error, a refusal of a POST or an IHAVE (see
// StoreOptions), and a store that could not be written (outcome.failed; nothing of the article
// is left). True otherwise, for transit also when no group took the article. The file stays the
// caller's and is read from its start.
bool StoreReceivedArticle(int articleFile, std::string& error, const StoreOptions& options,
                          StoreOutcome* outcome = nullptr);
// The same for a received article held in memory (the bytes the file would hold).
bool StoreReceivedText(std::string_view text, std::string& error, const StoreOptions& options,
                       StoreOutcome* outcome = nullptr);

bool StoreReceivedArticle(int articleFile, std::string& error, std::string_view originFeed,
                          bool storeInAnyGroup, bool createGroups, bool subgroupsOnly,
                          bool noHeaderCheck, std::string_view indexFile = {});

}  // namespace bvk
