#pragma once
// One run of one feed, on a thread of its own: read the feed's record again, import, or dial
// when the feed says so, connect to the peer and hand the connection to the feed's client, then
// record the run in stamp.dat. The stamps move only when the client's session reached its normal
// end. A push run clears its pending mark as soon as it has connected, so an article stored
// during the run marks the feed again; a run that did not end normally marks it pending again.
// Whatever happens, the run releases its feed's busy claim before it returns.
#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/feedrecord.h"
#include "platform/time.h"
#include "service/feeds/feedclient.h"
#include "service/feeds/feedstamps.h"
#include "service/feeds/feedtable.h"
#include "service/feeds/pushtrigger.h"
#include "service/feeds/schedulerclock.h"

namespace bvk {

// A connection to the peer: the socket, or -1 with `timedOut` set when the attempts ran out of
// time (a failed lookup or socket is not a time-out). `peerAddress` gets the dotted address.
using PeerConnector = std::function<int(const FeedRecord& feed, std::string& peerAddress,
                                        bool& timedOut, const std::atomic<bool>& stop)>;

struct FeedRunEnv {
  FeedTable* table = nullptr;
  const FeedStamps* stamps = nullptr;
  SchedulerClock* clock = nullptr;
  const std::atomic<bool>* stop = nullptr;
  FeedReader readFeed;
  std::function<bool(const FeedRecord& feed, DosDateTime since)> hasNewArticles;
  PeerConnector connect;
  std::function<bool(std::string_view entry, std::string_view user, std::string_view password,
                     std::string& error, std::string_view key)> openDialup;
  std::function<bool(std::string_view entry, std::string_view key)> closeDialup;
  std::function<void(int kind, std::string_view name, std::string_view second)> notify;
  std::function<std::shared_ptr<FeedClient>(uint32_t kind)> findClient;
};

// The service's own parts: feeds.dat, the article database, the network, the dial-up lines,
// the notifications and the registered clients.
FeedRunEnv ServiceFeedRunEnv(FeedTable& table, const FeedStamps& stamps, SchedulerClock& clock,
                             const std::atomic<bool>& stop);

// 1 when the run happened or had nothing to do; 0 when the record was not found, the peer could
// not be reached, or no client serves the feed's kind.
int FeedThread(const FeedThreadParams& params, const FeedRunEnv& env);

// A push feed has something to offer: the push run's walk from the stamp would offer an article
// (complete, in a group its list selects, and not from the peer itself).
bool HasNewArticles(const FeedRecord& feed, DosDateTime since);

// Resolves the feed's name (every IPv6 and IPv4 address; a name that does not resolve is logged)
// and connects to its port, trying each address in turn, every second for 90 s.
int ConnectToPeer(const FeedRecord& feed, std::string& peerAddress, bool& timedOut,
                  SchedulerClock& clock, const std::atomic<bool>& stop);

}  // namespace bvk
