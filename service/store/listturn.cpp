#include "service/store/listturn.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/lockrank.h"
#include "common/textutil.h"

namespace bvk {
namespace {

struct Turns {
  RankedMutex mutex{LockRank::kListTurns};
  std::condition_variable_any changed;
  std::map<std::string, std::set<int32_t>> pending;  // lower-case group -> numbers not listed yet
};

Turns& AllTurns() {
  static auto* turns = new Turns;
  return *turns;
}

}  // namespace

class ListTurn {
 public:
  ListTurn(std::string group, int32_t number) : group_(std::move(group)), number_(number) {}
  ~ListTurn() {
    Turns& t = AllTurns();
    std::lock_guard<RankedMutex> lock(t.mutex);
    auto it = t.pending.find(group_);
    if (it == t.pending.end()) return;
    it->second.erase(number_);
    if (it->second.empty()) t.pending.erase(it);
    t.changed.notify_all();
  }
  ListTurn(const ListTurn&) = delete;
  ListTurn& operator=(const ListTurn&) = delete;

  const std::string& Group() const { return group_; }
  int32_t Number() const { return number_; }

 private:
  std::string group_;
  int32_t number_;
};

ListTurnRef TakeListTurn(std::string_view group, int32_t number) {
  auto turn = std::make_shared<ListTurn>(ToLowerAscii(group), number);
  Turns& t = AllTurns();
  std::lock_guard<RankedMutex> lock(t.mutex);
  t.pending[turn->Group()].insert(number);
  return turn;
}

void WaitForListTurn(const ListTurn& turn) {
  // Checked as a lock: the thread may hold nothing a store before it still needs.
  NoteLockTaken(LockRank::kListTurnWait, &turn);
  Turns& t = AllTurns();
  std::unique_lock<RankedMutex> lock(t.mutex);
  t.changed.wait(lock, [&] {
    auto it = t.pending.find(turn.Group());
    return it == t.pending.end() || it->second.empty() || *it->second.begin() >= turn.Number();
  });
  lock.unlock();
  NoteLockReleased(LockRank::kListTurnWait, &turn);
}

std::vector<int32_t> NumbersWithTurns(std::string_view group) {
  Turns& t = AllTurns();
  std::lock_guard<RankedMutex> lock(t.mutex);
  auto it = t.pending.find(ToLowerAscii(group));
  if (it == t.pending.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace bvk
