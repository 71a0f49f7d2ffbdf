#pragma once
// A program run by root that works on files another account can write takes that account's
// identity first: a link or a name planted among those files can then lead it to nothing that
// account could not touch itself.
#include <sys/types.h>

#include <string>
#include <vector>

namespace bvk {

struct IdentitySwitch {
  bool switched = false;  // the process now runs as the folders' owner
  uid_t uid = 0;
  gid_t gid = 0;
  std::string error;  // why the process cannot go on (empty: it can)
};

// For a process run as root: when the existing `folders` belong to one user other than root,
// becomes that user (the first folder's group as its group, the user's own supplementary groups
// when the system knows the user, else none), for good: root cannot be taken back. The umask then
// also withholds from new files what the first folder withholds, as files root made
// there would have had. Not root, or folders of root's: nothing changes. Folders of different
// owners, or a switch that fails, give the error.
IdentitySwitch BecomeOwnerOfFolders(const std::vector<std::string>& folders);

}  // namespace bvk
