#pragma once
// The service's repair of overview side files (service/store/overviewfile.h): at start, every
// group whose side files are missing or do not match its group.dat (an older version's database,
// a list another program rewrote, a crash between a list's write and its side files') has them
// made anew, one group after another (side files that only name another copy of their list, as
// after a database was copied or restored, are kept: AdoptOverviewFiles); afterwards the groups
// that readers and stores find stale are queued and repaired the same way. Readers meanwhile
// read the articles themselves.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// The thread body, from the service's start until `stop` is set.
void OverviewRepairThread(const std::atomic<bool>& stop);

// The groups of the article directories below NewsPath that have a group.dat, in name order.
std::vector<std::string> GroupsWithLists();

}  // namespace bvk
