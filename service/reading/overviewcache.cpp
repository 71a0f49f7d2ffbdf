#include "service/reading/overviewcache.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/budgetlru.h"
#include "common/cachebudget.h"
#include "common/groupname.h"
#include "platform/fs.h"
#include "service/reading/overview.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"

namespace bvk {

namespace {

// A directory's identity and change time: creating, removing or renaming a file in it moves
// the time. A stamp is only taken once the time lies a second back, so that a change within
// the same tick of the file system's clock cannot go unseen.
struct DirStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t seconds = -1;  // -1: no settled stamp
  long nanoseconds = 0;
  bool Settled() const { return seconds >= 0; }
  bool operator==(const DirStamp&) const = default;
};

DirStamp SettledStampOf(const std::string& dir) {
  struct stat st {};
  struct timespec now {};
  if (::stat(dir.c_str(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return {};
  if (st.st_ctim.tv_sec >= now.tv_sec - 1) return {};
  return {st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct Held {
  OverviewKey key;
  OverviewItem item;
  DirStamp seen;  // the directory's stamp when the file was last known to be there
};

struct GroupItems {
  std::mutex mutex;
  std::unordered_map<int32_t, Held> items;
  uint64_t generation = 0;
  size_t bytes = 0;
};

size_t SizeOf(const Held& h) {
  return sizeof(Held) + 32 + h.key.fileName.capacity() + h.item.header.capacity() +
         h.item.line.capacity() + h.item.lineForm.capacity();
}

BudgetLru<GroupItems>& Groups() {
  static BudgetLru<GroupItems>* groups = [] {
    auto* g = new BudgetLru<GroupItems>(0, LockRank::kGroupCacheTable);
    RegisterCacheBudget(CacheKind::kOverview, [g](size_t bytes) { g->SetBudget(bytes); });
    return g;
  }();
  return *groups;
}

std::atomic<uint64_t> parsed{0}, served{0};

bool Parse(const std::string& dir, const OverviewKey& key, OverviewItem& item) {
  if (!IsPlainFileName(key.fileName)) return false;
  std::string path = JoinPath(dir, key.fileName);
  if (!ReadArticleHeaderText(path, item.header)) return false;
  item.header.shrink_to_fit();  // read in large pieces; kept for long
  HeaderRecord h;
  ParseArticleHeader(path, h);
  item.size = h.Size;
  item.lines = h.Lines;
  ++parsed;
  return true;
}

void Drop(GroupItems& g, std::unordered_map<int32_t, Held>::iterator it) {
  g.bytes -= SizeOf(it->second);
  g.items.erase(it);
}

}  // namespace

void ForEachOverviewItem(std::string_view group, const std::vector<OverviewKey>& articles,
                         uint64_t generation,
                         const std::function<std::vector<OverviewKey>()>& current,
                         const std::function<void(const OverviewKey&, OverviewItem&)>& use) {
  std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return;
  std::shared_ptr<GroupItems> g = Groups().Acquire(dir);
  // A held item is served only while its file is there: while the directory is unchanged since
  // that was last seen, one look at the directory does for all of them.
  const DirStamp stamp = SettledStampOf(dir);
  std::vector<const OverviewKey*> missing, unsure;
  {
    std::lock_guard lock(g->mutex);
    if (g->generation != generation) {
      std::unordered_set<int32_t> valid;
      for (const OverviewKey& k : current()) {
        auto it = g->items.find(k.number);
        if (it != g->items.end() && it->second.key == k) valid.insert(k.number);
      }
      for (auto it = g->items.begin(); it != g->items.end();) {
        auto next = std::next(it);
        if (!valid.count(it->first)) Drop(*g, it);
        it = next;
      }
      g->generation = generation;
    }
    for (const OverviewKey& k : articles) {
      auto it = g->items.find(k.number);
      if (it == g->items.end() || !(it->second.key == k)) {
        missing.push_back(&k);
      } else if (!stamp.Settled() || !(it->second.seen == stamp)) {
        unsure.push_back(&k);
      }
    }
  }
  // Files are read without the lock; a worker that races here parses the same file again.
  std::unordered_map<int32_t, Held> fresh;
  for (const OverviewKey* k : missing) {
    Held h{*k, {}, stamp};
    if (Parse(dir, *k, h.item)) fresh.emplace(k->number, std::move(h));
  }
  std::vector<std::pair<const OverviewKey*, bool>> looked;  // key, file there
  looked.reserve(unsure.size());
  for (const OverviewKey* k : unsure) looked.emplace_back(k, PathExists(JoinPath(dir, k->fileName)));
  size_t bytes = 0;
  size_t gone = 0;
  {
    std::lock_guard lock(g->mutex);
    for (const auto& [k, there] : looked) {
      auto it = g->items.find(k->number);
      if (it == g->items.end() || !(it->second.key == *k)) continue;
      if (there) {
        it->second.seen = stamp;
      } else {
        Drop(*g, it);
        ++gone;
      }
    }
    for (auto& [number, h] : fresh) {
      auto it = g->items.find(number);
      if (it != g->items.end()) Drop(*g, it);
      g->bytes += SizeOf(h);
      g->items.emplace(number, std::move(h));
    }
    for (const OverviewKey& k : articles) {
      auto it = g->items.find(k.number);
      if (it == g->items.end() || !(it->second.key == k)) continue;
      size_t before = SizeOf(it->second);
      use(k, it->second.item);
      g->bytes = g->bytes - before + SizeOf(it->second);
    }
    served += articles.size() - missing.size() - gone;
    bytes = g->bytes + g->items.bucket_count() * sizeof(void*);
  }
  Groups().Resize(dir, g.get(), bytes);
}

void SetOverviewCacheBudget(size_t bytes) { Groups().SetBudget(bytes); }

void ClearOverviewCache() { Groups().Clear(); }

OverviewCacheStats OverviewCacheStatistics() {
  OverviewCacheStats s;
  s.parsed = parsed;
  s.served = served;
  s.bytes = Groups().Bytes();
  return s;
}

}  // namespace bvk
