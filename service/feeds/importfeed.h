#pragma once
// The import feed: the files that another program leaves in the feed's directory (list field)
// matching its mask (dial-up entry field), one article each or rnews batches (flag 0x20), are
// turned into the stored form and stored through the store pipeline.
//
// Only regular files are read, never through a link, and none whose last change is less than
// kImportSettleSeconds old (the delivering program may still be writing it). Without flag 0x200
// a file is deleted once it was read to its end, every article in it was handed whole to the
// store, no store failed to write, and the name still names the file that was read; a header
// error of one article still deletes it. A truncated or compressed batch stays and is logged.
// The ids go straight into index.dat, so a repeat within one import is known at once.
#include <memory>

#include "common/feedrecord.h"
#include "service/feeds/feedclient.h"

namespace bvk {

constexpr int kImportSettleSeconds = 60;

// The number of articles the store took (0: nothing imported).
long ImportFeedFiles(const FeedRecord& feed);

// The client the feed engine runs for import feeds.
std::shared_ptr<FeedClient> MakeImportFeedClient();

}  // namespace bvk
