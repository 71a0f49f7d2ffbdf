#include "service/feeds/feedengine.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/dialup.h"
#include "common/feedrecord.h"
#include "service/engine/peeraccess.h"
#include "service/feeds/bodyfetch.h"
#include "service/feeds/feedrun.h"
#include "service/feeds/feedscheduler.h"
#include "service/feeds/importfeed.h"
#include "service/feeds/pullfeed.h"
#include "service/feeds/pushfeed.h"
#include "service/feeds/pushtrigger.h"
#include "service/reading/articlecommands.h"
#include "service/store/pushmark.h"
#include "service/store/runindexes.h"

namespace bvk {

namespace {

constexpr int kLowestPriority = 19;

// The run threads of one scheduler: finished ones are joined at each start, the rest at the end.
class RunThreads {
 public:
  void Start(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([body = std::move(body), done] {
                          body();
                          *done = true;
                        }),
                        done});
  }
  void JoinAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : threads_) t.thread.join();
    threads_.clear();
  }

 private:
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mutex_;
  std::list<Run> threads_;
};

bool ReadFeedRecord(std::string_view name, FeedRecord& out, uint32_t mask);

// Push feeds are marked on a thread beside the scheduler's, so that a store (a reader's POST)
// never waits on feeds.dat and stamp.dat for it; groups that come in while a marking runs are
// marked together after it, at most a few times a second. While no scheduler runs (tools,
// tests) a store marks at once.
class MarkQueue {
 public:
  static constexpr std::chrono::milliseconds kGather{200};
  // The groups to mark, and the feeds not to mark for them (those of the articles' origin).
  using Mark = std::function<void(const std::vector<std::string>& groups, const std::vector<std::string>& skip)>;
  explicit MarkQueue(Mark mark) : mark_(std::move(mark)) {}

  void Add(std::vector<std::string> groups, std::vector<std::string> skip = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
      lock.unlock();
      mark_(groups, skip);
      return;
    }
    // Groups already waiting mean the marker was woken for them and has not taken them yet.
    const bool wake = pending_.empty();
    std::sort(skip.begin(), skip.end());
    auto& waiting = pending_[std::move(skip)];
    for (auto& g : groups) waiting.insert(std::move(g));
    if (wake) wake_.notify_one();
  }

  // Marks until the stop flag is set, and what is queued by then.
  void Run(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return !pending_.empty() || stop; });
      if (!pending_.empty()) {
        auto taken = std::move(pending_);
        pending_.clear();
        lock.unlock();
        for (const auto& [skip, waiting] : taken) {
          mark_(std::vector<std::string>(waiting.begin(), waiting.end()), skip);
        }
        lock.lock();
        // A flood of stores is marked a few times a second, not once per article: the pending
        // pass that starts the feeds comes every 10 seconds.
        wake_.wait_for(lock, kGather, [&] { return stop.load(); });
        continue;
      }
      if (stop) break;
    }
    running_ = false;
  }

 private:
  Mark mark_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::map<std::vector<std::string>, std::set<std::string>> pending_;
};

struct Engine {
  FeedTable table;
  FeedStamps stamps;  // the settings' stamp.dat
  SystemSchedulerClock clock;
  std::once_flag firstLoad;
  std::mutex schedulerMutex;
  FeedScheduler* scheduler = nullptr;  // while the scheduler thread runs
  MarkQueue marks{[this](const std::vector<std::string>& groups, const std::vector<std::string>& skip) {
    MarkPushFeedsFor(table, ReadFeedRecord, stamps, groups, skip);
  }};
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

bool ReadFeedRecord(std::string_view name, FeedRecord& out, uint32_t mask) {
  return ReadFeed(name, out, mask);
}

std::vector<std::string> OwnDialupKeys(const FeedSnapshot& feeds) {
  std::vector<std::string> keys;
  for (const auto& r : feeds.records) {
    if (!(r.flags & (feedflags::kPull | feedflags::kPush))) continue;
    keys.push_back(DialupKey(r.name));
    keys.push_back(PushDialupKey(r.name));
    keys.push_back(BodyDialupKey(r.name));
  }
  return keys;
}

void LowerThisThread() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kLowestPriority);
}

}  // namespace

FeedTable& ServiceFeedTable() { return TheEngine().table; }

void LoadFeedTable(const FeedSnapshot& feeds) {
  Engine& e = TheEngine();
  std::call_once(e.firstLoad, [&] {
    RemoveDialupUsers(OwnDialupKeys(feeds));
    CleanFeedLeftovers();
  });
  e.table.Load(feeds);
}

void FeedSchedulerThread(const std::atomic<bool>& stop) {
  Engine& e = TheEngine();
  RunThreads runs;
  const FeedRunEnv env = ServiceFeedRunEnv(e.table, e.stamps, e.clock, stop);
  FeedScheduler scheduler(e.table, e.clock, e.stamps, [&](FeedThreadParams params) {
    runs.Start([&env, params = std::move(params)] {
      if (params.runMode == 9) LowerThisThread();
      FeedThread(params, env);
    });
  });
  // A run index that a full disk kept out of index.dat goes in at the first minute with room.
  scheduler.OnMinute([&runs] {
    if (HasUnmergedRunIndexes()) runs.Start([] { MergeUnmergedRunIndexes(); });
  });
  {
    std::lock_guard<std::mutex> lock(e.schedulerMutex);
    e.scheduler = &scheduler;
  }
  std::thread marker([&e, &stop] { e.marks.Run(stop); });
  scheduler.Run(stop);
  {
    std::lock_guard<std::mutex> lock(e.schedulerMutex);
    e.scheduler = nullptr;
  }
  marker.join();
  runs.JoinAll();
}

void TriggerPushFeeds(const std::vector<std::string>* groups, bool immediate,
                      const std::vector<std::string>& skip) {
  Engine& e = TheEngine();
  if (groups) {
    // Without a push feed in the table there is nobody to mark: the store wakes no thread.
    if (e.table.HasKind(feedflags::kPush)) e.marks.Add(*groups, skip);
  } else if (immediate) {
    std::lock_guard<std::mutex> lock(e.schedulerMutex);
    if (e.scheduler) e.scheduler->PendingPass();
  }
}

void RegisterFeedEngine(ServiceHooks& hooks) {
  hooks.loadFeedTable = LoadFeedTable;
  hooks.feedSchedulerThread = FeedSchedulerThread;
  RegisterFeedClient(feedflags::kPull, std::make_shared<PullFeedClient>());
  SetBodyFetcher(FetchArticleBody);
  RegisterFeedClient(feedflags::kPush, MakePushFeedClient());
  RegisterFeedClient(feedflags::kImport, MakeImportFeedClient());
  SetPushMarker([](std::string_view text, const ArticleOrigin& from) {
    FeedTable& table = TheEngine().table;
    if (!table.HasKind(feedflags::kPush)) return;
    const std::vector<std::string> groups = SplitGroupText(text);
    TriggerPushFeeds(&groups, false, PushFeedsOfOrigin(table, from.feed, from.path));
  });
}

}  // namespace bvk
