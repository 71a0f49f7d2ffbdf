#include "service/feeds/feedengine.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>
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

struct Engine {
  FeedTable table;
  FeedStamps stamps;  // the settings' stamp.dat
  SystemSchedulerClock clock;
  std::once_flag firstLoad;
  std::mutex schedulerMutex;
  FeedScheduler* scheduler = nullptr;  // while the scheduler thread runs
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
  {
    std::lock_guard<std::mutex> lock(e.schedulerMutex);
    e.scheduler = &scheduler;
  }
  scheduler.Run(stop);
  {
    std::lock_guard<std::mutex> lock(e.schedulerMutex);
    e.scheduler = nullptr;
  }
  runs.JoinAll();
}

void TriggerPushFeeds(const std::vector<std::string>* groups, bool immediate) {
  Engine& e = TheEngine();
  if (groups) {
    MarkPushFeedsFor(e.table, ReadFeedRecord, e.stamps, *groups);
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
  SetPushMarker([](std::string_view text) {
    const std::vector<std::string> groups = SplitGroupText(text);
    TriggerPushFeeds(&groups, false);
  });
}

}  // namespace bvk
