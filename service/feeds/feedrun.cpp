/*
 * Carries out one scheduled feed run. FeedThread claims the feed as busy, reads its record and
 * sends it down the import, export, push or pull path. Pull and push go through PeerRun, which
 * opens dial-up when the feed asks for it and connects through ConnectToPeer. PeerRun then runs
 * the registered client and moves the stamps only on a normal end. Every outside dependency comes
 * through FeedRunEnv, which ServiceFeedRunEnv fills with the service's functions. BusyClaim and
 * DialupUse release the feed and the line on every return.
 */
#include "service/feeds/feedrun.h"

#include <unistd.h>

#include <chrono>
#include <vector>

#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/schedule.h"
#include "platform/net.h"
#include "service/engine/peeraccess.h"
#include "service/feeds/pushfeed.h"
#include "service/store/servicemail.h"

namespace bvk {

namespace {

// ConnectToPeer keeps starting new rounds until 90 s have passed since the first attempt. It
// pauses 1 s between rounds and gives each address 10 s.
constexpr int kConnectWindowMs = 90000;
constexpr int kConnectRetryMs = 1000;
constexpr int kConnectAttemptMs = 10000;

// Releases the feed's busy claim however the run ends.
class BusyClaim {
 public:
  BusyClaim(FeedTable* table, const FeedThreadParams& p) : table_(table), params_(p) {}
  ~BusyClaim() {
    if (table_) table_->Release(params_.name, params_.kind);
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

 private:
  FeedTable* table_;
  // The parameters are held by reference, so they must outlive the claim; in FeedThread they
  // belong to the caller.
  const FeedThreadParams& params_;
};

// Releases the dial-up line when the run took one.
class DialupUse {
 public:
  DialupUse(const FeedRunEnv& env, std::string entry, std::string key)
      : env_(env), entry_(std::move(entry)), key_(std::move(key)) {}
  ~DialupUse() {
    if (open_ && env_.closeDialup) env_.closeDialup(entry_, key_);
  }
  DialupUse(const DialupUse&) = delete;
  DialupUse& operator=(const DialupUse&) = delete;
  void Opened() { open_ = true; }

 private:
  const FeedRunEnv& env_;
  std::string entry_, key_;
  bool open_ = false;
};

const char* KindName(uint32_t kind) {
  switch (kind) {
    case feedflags::kPull: return "pull";
    case feedflags::kPush: return "push";
    case feedflags::kImport: return "import";
    // Any other kind reads as export; the name is used only in log text.
    default: return "export";
  }
}

DosDateTime GmtNow(const FeedRunEnv& env) { return ToDosDateTime(GmtTime(env.clock->Now())); }

std::shared_ptr<FeedClient> ClientFor(const FeedRunEnv& env, uint32_t kind, const FeedRecord& feed) {
  auto client = env.findClient ? env.findClient(kind) : nullptr;
  if (!client) {
    WriteLog(kLogError, 0, "SYSTEM", "***",
             std::string("No client for the ") + KindName(kind) + " feed " + feed.name +
                 "; the run ends without a session\r\n");
  }
  return client;
}

int ImportRun(FeedRecord& feed, FeedRunContext& context, const FeedRunEnv& env) {
  auto client = ClientFor(env, feedflags::kImport, feed);
  if (!client) return 0;
  FeedClientResult result = client->Run(feed, context);
  // Stamps move only when the client ended normally and imported something; returning 1 only says
  // that a client ran.
  if (result.imported > 0 && result.normalEnd)
    env.stamps->SetStamps(feed.name, feedflags::kImport, GmtNow(env), 0);
  return 1;
}

// Pull and push: dial, connect, run the client, record the run.
int PeerRun(FeedRecord& feed, uint32_t kind, FeedRunContext& context, const FeedRunEnv& env) {
  auto client = ClientFor(env, kind, feed);
  if (!client) return 0;
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "Connecting to " + feed.name + "\r\n");
  const std::string key = kind == feedflags::kPush ? PushDialupKey(feed.name) : DialupKey(feed.name);
  DialupUse dialup(env, feed.dialEntry, key);
  if (feed.flags & feedflags::kDialUp) {
    std::string error;
    // A missing openDialup counts as a failed dial, so a dial-up feed never connects without one.
    if (!env.openDialup ||
        !env.openDialup(feed.dialEntry, feed.dialUser, feed.dialPassword, error, key)) {
      WriteLog(kLogNone, 0, "SYSTEM", "***",
               "Could not open dial-up profile '" + feed.dialEntry + "';" + error + "\r\n");
      if (env.notify) env.notify(kNotifyDialupFailed, feed.dialEntry, error);
      return 0;
    }
    dialup.Opened();
  }
  bool timedOut = false;
  context.socket = env.connect(feed, context.peerAddress, timedOut, *env.stop);
  if (context.socket < 0) {
    // Only a timeout notifies; a failed resolve (logged in ConnectToPeer) or a stop returns
    // without a notice.
    if (timedOut) {
      WriteLog(kLogError, 0, context.peerAddress, "***", "Connection timed out\r\n");
      if (env.notify) env.notify(kNotifyConnectionTimeout, feed.name, {});
    }
    return 0;
  }
  // This time is taken before the session, so a normal end records the connect time, not the end
  // of the session.
  const DosDateTime connected = GmtNow(env);
  // Cleared before the walk: an article stored meanwhile marks the feed again.
  if (kind == feedflags::kPush) env.stamps->SetPending(feed.name, kind, 0);
  FeedClientResult result = client->Run(feed, context);
  if (result.normalEnd) {
    env.stamps->SetStamps(feed.name, kind, connected,
                          kind == feedflags::kPull ? std::optional<uint32_t>(0) : std::nullopt);
  } else if (kind == feedflags::kPush) {
    // An abnormal push end sets the mark again, keeping the feed due at the next pending pass.
    env.stamps->SetPending(feed.name, kind, 1);
  }
  return 1;
}

}  // namespace

int FeedThread(const FeedThreadParams& params, const FeedRunEnv& env) {
  // The claim is constructed first, so every return below releases it.
  BusyClaim claim(env.table, params);
  TimerSpec fired;
  DecodeTimer(fired, params.timer);
  FeedRunContext context;
  // The limit is scaled by 1024, so a limit of 500 gives 512000 bytes, and 0 stays 0, meaning no
  // maximum.
  context.maxArticleBytes = int64_t{fired.limit} * 1024;
  context.timer = params.timer;
  context.stop = env.stop;

  FeedRecord feed;
  if (!env.readFeed(params.name, feed, params.runMode)) return 0;
  // Flags are tested in the order import, export, push, pull, so a record with more than one kind
  // takes the first that matches.
  if (feed.flags & feedflags::kImport) return ImportRun(feed, context, env);
  if (feed.flags & feedflags::kExport) {
    // The export run has nothing to do but record itself.
    env.stamps->SetStamps(feed.name, feedflags::kExport, GmtNow(env), 0);
    return 1;
  }
  if (feed.flags & feedflags::kPush) {
    StampAnswer since = env.stamps->Read(feed.name, params.runMode, 1);
    if (env.hasNewArticles) {
      // A mark with nothing behind it (what waits came from the peer itself) would start the
      // feed at every pending pass: it goes before the walk, so an article stored meanwhile
      // marks the feed again.
      const bool marked = env.stamps->Read(feed.name, feedflags::kPush, 0).pending;
      if (marked) env.stamps->SetPending(feed.name, feedflags::kPush, 0);
      // With nothing to offer, the run ends as done (1) without dialing, and any mark is already
      // cleared.
      if (!env.hasNewArticles(feed, since.stamp)) return 1;
      // What waits keeps the feed due until a session has offered it.
      if (marked) env.stamps->SetPending(feed.name, feedflags::kPush, 1);
    }
    return PeerRun(feed, feedflags::kPush, context, env);
  }
  if (feed.flags & feedflags::kPull) return PeerRun(feed, feedflags::kPull, context, env);
  return 0;
}

bool HasNewArticles(const FeedRecord& feed, DosDateTime since) {
  // The run's own walk: what it would pass over (articles that came from the peer) is no reason
  // to dial and connect.
  PushWalk walk(feed, since);
  PushArticle first;
  return walk.Next(first);
}

int ConnectToPeer(const FeedRecord& feed, std::string& peerAddress, bool& timedOut,
                  SchedulerClock& clock, const std::atomic<bool>& stop) {
  timedOut = false;
  peerAddress.clear();
  const std::vector<sockaddr_storage> addresses = ResolveAddresses(feed.name, feed.port);
  if (addresses.empty()) {
    WriteLog(kLogError, 0, "SYSTEM", "***", "Cannot resolve the host name " + feed.name + "\r\n");
    return -1;
  }
  // The first resolved address names the peer in logs until a connection picks the address
  // actually used.
  peerAddress = AddressText(addresses.front());
  const auto first = std::chrono::steady_clock::now();
  for (;;) {
    // Every address of the name in each round: a peer may answer on IPv6 or IPv4 only.
    for (const sockaddr_storage& address : addresses) {
      int fd = ConnectAddressWithTimeout(address, kConnectAttemptMs, &stop);
      if (fd >= 0) {
        peerAddress = AddressText(address);
        return fd;
      }
      // A stop during a round returns at once without timedOut, so no timeout is reported.
      if (stop) return -1;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first);
    // Take one address whose attempts each run the full 10 s, with 1 s pauses. It is checked at
    // 10, 21, 32, and so on up to 87 and 98 s, so it gives up after nine rounds.
    if (waited.count() > kConnectWindowMs) break;
    // Pause returning false means a stop, which also returns without timedOut.
    if (!clock.Pause(kConnectRetryMs, stop)) return -1;
  }
  timedOut = true;
  return -1;
}

FeedRunEnv ServiceFeedRunEnv(FeedTable& table, const FeedStamps& stamps, SchedulerClock& clock,
                             const std::atomic<bool>& stop) {
  FeedRunEnv env;
  env.table = &table;
  env.stamps = &stamps;
  env.clock = &clock;
  env.stop = &stop;
  env.readFeed = [](std::string_view name, FeedRecord& out, uint32_t mask) {
    return ReadFeed(name, out, mask);
  };
  env.hasNewArticles = HasNewArticles;
  SchedulerClock* c = &clock;
  // The lambda keeps a pointer to clock, so clock must outlive the returned env.
  env.connect = [c](const FeedRecord& feed, std::string& peer, bool& timedOut,
                    const std::atomic<bool>& s) { return ConnectToPeer(feed, peer, timedOut, *c, s); };
  env.openDialup = OpenDialup;
  env.closeDialup = [](std::string_view entry, std::string_view key) { return CloseDialup(entry, key); };
  env.notify = [](int kind, std::string_view name, std::string_view second) {
    NotifyAdmin(kind, name, second);
  };
  env.findClient = FindFeedClient;
  return env;
}

}  // namespace bvk
