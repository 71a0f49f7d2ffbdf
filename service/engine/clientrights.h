#pragma once
// The rights a client entry gives the sessions it admits. One value, held by the session and
// handed on as it is to the store of the session's uploads.
namespace bvk {

struct ClientRights {
  bool loginRequired = false;     // 0x10
  bool postingAllowed = true;     // clear 0x200; never changes during a connection
  bool serverModeAllowed = true;  // clear 0x1000
  bool createGroups = false;      // 0x2000: the store may create groups that do not exist
  bool subgroupsOnly = false;     // 0x10000: ... but only below existing ones
  bool noHeaderCheck = false;     // 0x8000: the store does not demand the required header lines
};

}  // namespace bvk
