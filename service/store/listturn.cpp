/*
 * Keeps a process-wide map from lower-cased group to its pending numbers and their sizes, guarded
 * by one ranked mutex. TakeListTurn adds an entry and hands out a shared ListTurn. That turn's
 * destructor erases the entry and wakes every waiter. WaitForListTurn sleeps on the shared
 * condition variable until nothing in the group is below the turn's own number. TurnsOf and
 * NumbersWithTurns copy the pending entries out in ascending order.
 */
#include "service/store/listturn.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "common/lockrank.h"
#include "common/textutil.h"

namespace bvk {
namespace {

struct Turns {
  RankedMutex mutex{LockRank::kListTurns};
  std::condition_variable_any changed;
  // lower-case group -> numbers not listed yet, with their sizes
  std::map<std::string, std::map<int32_t, int64_t>> pending;
};

Turns& AllTurns() {
  // Allocated once and never deleted, so a ListTurn destroyed during static destruction still
  // finds the map.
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

ListTurnRef TakeListTurn(std::string_view group, int32_t number, int64_t size) {
  auto turn = std::make_shared<ListTurn>(ToLowerAscii(group), number);
  Turns& t = AllTurns();
  std::lock_guard<RankedMutex> lock(t.mutex);
  // Taking a number that is already pending overwrites its size, and the first of the two turns
  // dropped erases the entry.
  t.pending[turn->Group()][number] = size;
  return turn;
}

void WaitForListTurn(const ListTurn& turn) {
  // Checked as a lock: the thread may hold nothing a store before it still needs.
  NoteLockTaken(LockRank::kListTurnWait, &turn);
  Turns& t = AllTurns();
  std::unique_lock<RankedMutex> lock(t.mutex);
  t.changed.wait(lock, [&] {
    auto it = t.pending.find(turn.Group());
    // The turn's own entry never blocks it. With pending {3,5,7}, the turn for 5 waits until 3 is
    // erased; the smallest is then 5, which satisfies >=.
    return it == t.pending.end() || it->second.empty() || it->second.begin()->first >= turn.Number();
  });
  lock.unlock();
  NoteLockReleased(LockRank::kListTurnWait, &turn);
}

std::vector<TurnedNumber> TurnsOf(std::string_view group) {
  Turns& t = AllTurns();
  std::lock_guard<RankedMutex> lock(t.mutex);
  auto it = t.pending.find(ToLowerAscii(group));
  if (it == t.pending.end()) return {};
  std::vector<TurnedNumber> out;
  out.reserve(it->second.size());
  for (const auto& [number, size] : it->second) out.push_back({number, size});
  return out;
}

std::vector<int32_t> NumbersWithTurns(std::string_view group) {
  std::vector<int32_t> out;
  for (const TurnedNumber& t : TurnsOf(group)) out.push_back(t.number);
  return out;
}

}  // namespace bvk
