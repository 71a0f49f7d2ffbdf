#include "service/store/overviewrepair.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "common/groupname.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/store/articlerecord.h"
#include "service/store/overviewfile.h"

namespace bvk {

namespace {

// Groups waiting; a group is queued once however often it is asked for.
constexpr size_t kQueueLimit = 100000;

struct Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> order;
  std::set<std::string> queued;
};

Queue& Waiting() {
  static Queue* queue = new Queue;
  return *queue;
}

void Enqueue(std::string_view group) {
  Queue& q = Waiting();
  std::string name = ToLowerAscii(group);
  {
    std::lock_guard lock(q.mutex);
    if (q.queued.size() >= kQueueLimit || !q.queued.insert(name).second) return;
    q.order.push_back(std::move(name));
  }
  q.wake.notify_one();
}

void Collect(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  for (const DirEntry& e : ListDirectory(dir)) {
    if (!e.isDirectory) continue;
    const std::string group = prefix.empty() ? e.name : prefix + "." + e.name;
    if (!IsValidGroupName(group)) continue;
    const std::string path = JoinPath(dir, e.name);
    if (PathExists(JoinPath(path, "group.dat"))) out.push_back(group);
    Collect(path, group, out);
  }
}

}  // namespace

std::vector<std::string> GroupsWithLists() {
  std::vector<std::string> groups;
  Collect(Settings()->NewsPath, "", groups);
  return groups;
}

void OverviewRepairThread(const std::atomic<bool>& stop) {
  SetOverviewRebuildRequest(&Enqueue);
  // One look at each group's head and last slot: a copied database keeps its side files.
  for (const std::string& group : GroupsWithLists()) {
    if (stop) break;
    if (OverviewReader(group).NeedsRebuild() && !AdoptOverviewFiles(group)) {
      BuildOverviewFiles(group, &stop);
    }
  }
  Queue& q = Waiting();
  while (!stop) {
    std::string group;
    {
      std::unique_lock lock(q.mutex);
      // The stop flag is not signalled: it is looked at every so often.
      q.wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return !q.order.empty(); });
      if (q.order.empty()) continue;
      group = std::move(q.order.front());
      q.order.pop_front();
      q.queued.erase(group);
    }
    // Asked for by several readers at once: the first repair does for all of them.
    if (OverviewReader(group).NeedsRebuild() && !AdoptOverviewFiles(group)) {
      BuildOverviewFiles(group, &stop);
    }
  }
  SetOverviewRebuildRequest(nullptr);
}

}  // namespace bvk
