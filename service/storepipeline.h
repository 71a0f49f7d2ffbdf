#pragma once
// The one call that stores every received article (POST, IHAVE, pull and import feeds): header
// check and completion, then group by group the posting right, the size limit and the filter
// rules, and the store into each group that takes the article.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvk {

struct StoreOptions {
  std::string originFeed;        // the delivering feed; empty for readers, peers and imports
  bool storeInAnyGroup = false;  // server mode, pull and import feeds: ignore the posting flag
  bool createGroups = false;
  bool subgroupsOnly = false;
  bool noHeaderCheck = false;
  std::string indexFile;  // relative to NewsPath; empty: "index.dat"
  // The reader's address for a POST; a posting host the reader sent is replaced by it.
  // Empty for transit, which keeps the header as received.
  std::string readerAddress;
};

// The groups and numbers an article was stored under, in Xref order.
struct StoreOutcome {
  std::string messageId;
  std::vector<std::pair<std::string, int32_t>> stored;
};

// False only for a header error, with its text in `error`; true also when no group took the
// article. The file stays the caller's and is read from its start.
bool StoreReceivedArticle(int articleFile, std::string& error, const StoreOptions& options,
                          StoreOutcome* outcome = nullptr);

bool StoreReceivedArticle(int articleFile, std::string& error, std::string_view originFeed,
                          bool storeInAnyGroup, bool createGroups, bool subgroupsOnly,
                          bool noHeaderCheck, std::string_view indexFile = {});

}  // namespace bvk
