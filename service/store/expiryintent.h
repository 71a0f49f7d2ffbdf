#pragma once
// The intent of an expiry update. Before the update lists the first id of a group's expired
// articles in a deletion list, it writes "expiry.int" in NewsPath naming that group, its cutoff
// and the highest deletion list in use; the file goes once every list has been subtracted from
// index.dat. So only a killed update leaves it, and the next start (and the rebuild utility)
// finishes what the update was doing: that group is expired again with the same cutoff (its list
// rewritten from its files, however far the update had got) and every deletion list is
// subtracted, so no list record of a deleted file and no index record of a removed list record
// is left until the next update.
//
// The file is one text line: "expire <group> <cutoff> <last list>", the cutoff in seconds since
// 1980 (local), the list number in decimal.
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

struct ExpiryIntent {
  std::string group;
  uint32_t cutoff = 0;
  long lastList = 0;
};

std::string EncodeExpiryIntent(const ExpiryIntent& intent);
// False for a text that is not one whole line of the form above with a valid group name.
bool DecodeExpiryIntent(std::string_view text, ExpiryIntent& out);

// "expiry.int" in NewsPath.
std::string ExpiryIntentPath();
bool WriteExpiryIntent(const ExpiryIntent& intent);
// False when there is none (or it cannot be read).
bool ReadExpiryIntent(ExpiryIntent& out);
void ClearExpiryIntent();

}  // namespace bvk
