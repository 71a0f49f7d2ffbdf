#pragma once
// The order of a group's article list. Numbers are given under the catalog's lock, but each store
// appends its record to group.dat only after its text is written; stores of one group side by side
// would then list their numbers in the order they finished. A turn is taken with each number, in
// number order (under the catalog's lock), and a store appends its record only when every lower
// number given in the group by this process was listed or given up, so the list stays ascending.
//
// A store appends its groups in name order (ListingOrder): then no two stores can each wait for a
// number the other has yet to list. A turn is waited for with no lock held. Dropping the last copy
// of a turn (listed, or the slot given up) lets the next number go.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace bvk {

class ListTurn;
using ListTurnRef = std::shared_ptr<ListTurn>;

// The turn of a number just given in the group, for an article of `size` bytes as the catalog
// counts it; to be called under the group's catalog lock.
ListTurnRef TakeListTurn(std::string_view group, int32_t number, int64_t size = 0);
// Blocks until every lower number given in the turn's group has been listed or given up.
void WaitForListTurn(const ListTurn& turn);
// The numbers given in the group by this process whose turn is still held (the store has yet to
// let go of it after listing or giving up the number), ascending.
std::vector<int32_t> NumbersWithTurns(std::string_view group);
// The same with the size each was counted with.
struct TurnedNumber {
  int32_t number;
  int64_t size;
};
std::vector<TurnedNumber> TurnsOf(std::string_view group);

}  // namespace bvk
