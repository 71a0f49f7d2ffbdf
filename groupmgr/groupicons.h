#pragma once
// The pictures of the manager's trees and lists, by the image numbers of the original image
// lists: groups 0 newsgroup, 1 set of newsgroups, 2 the root, 5 delete, 6 copy, 7 move; users
// 0 user, 1 user group, 2 Unix group. Drawn from the style's standard icons.
#include <QIcon>

namespace bvk::groupmgr {

QIcon GroupIcon(int image);
QIcon UserIcon(int kind);

}  // namespace bvk::groupmgr
