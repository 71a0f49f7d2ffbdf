#pragma once
// The push feed client: the socket shell around PushDialogue, the walk over the feed's new
// articles and the sending of each stored article file (scrambled files as their plain text).
//
// The walk offers every complete article of the selected groups stored since the feed's article
// stamp, in the walk order (hierarchies, catalog order, group.dat order), once per run: the run
// keeps the ids it handed out in memory (a sorted file of them made a large run quadratic). Articles that came from the peer are not offered back: those its own pull feed brought
// (the index names the feed as origin) and those whose Path names it.
#include <atomic>
#include <memory>
#include <string>

#include "common/feedrecord.h"
#include "platform/time.h"
#include "service/feeds/feedclient.h"
#include "service/feeds/pushdialogue.h"

namespace bvk {

struct PushOptions {
  int replyWaitMs = 90000;                  // first wait for every reply
  const std::atomic<bool>* stop = nullptr;  // a set flag ends the walk and any wait for the peer (not complete)
};

struct PushResult {
  bool ok = false;        // the session did not break off (refused greeting, silence, closed)
  bool complete = false;  // the walk ran out of articles and QUIT went out
  long offered = 0, accepted = 0, refused = 0;
};

// The walk over the feed's new articles.
class PushWalk {
 public:
  PushWalk(const FeedRecord& feed, DosDateTime since);
  ~PushWalk();
  PushWalk(const PushWalk&) = delete;
  PushWalk& operator=(const PushWalk&) = delete;
  bool Next(PushArticle& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sends the article file and the end-of-data line. By POST the header goes without its Xref and
// NNTP-Posting-Host fields, which belong to the server that stored the article. A file that
// cannot be opened goes out as the end-of-data line alone. False when the socket failed.
bool SendPushArticle(int socket, const std::string& path, bool post);

// One session on the connected socket, which it closes. The article stamp is stamp 1 of the
// feed's push record in stamp.dat.
PushResult PushFeed(int socket, const std::string& peerAddress, FeedRecord& feed,
                    const PushOptions& options = {});

// The client the feed engine runs for push feeds.
std::shared_ptr<FeedClient> MakePushFeedClient();

}  // namespace bvk
