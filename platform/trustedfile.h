#pragma once
// Whether a file's content can be taken as this user's own word: a program named in it may be
// run, since nobody else could have put the name there. The settings files belong to the
// service's account, so a root tool trusts a name in them only when root owns them.
#include <string>

namespace bvk {

// True when no account but root and this process's own may change the file at `path`: the file
// and every folder above it belong to one of them, and none gives write access to its group or
// to others, but for a sticky folder such as /tmp (whose entries only their owners may replace).
// Links on the way are followed and their targets checked the same way. False when the file
// cannot be looked at.
bool IsTrustedFile(const std::string& path);

}  // namespace bvk
