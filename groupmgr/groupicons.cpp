/*
 * Maps image numbers of groups and kinds of users to the style's standard icons. Group pictures
 * are built once, on first request, and then kept in a static cache. User pictures are fetched
 * from the style on each call.
 */
#include "groupmgr/groupicons.h"

#include <QApplication>
#include <QStyle>

namespace bvk::groupmgr {

namespace {
QIcon Standard(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }
}  // namespace

QIcon MakeGroupIcon(int image);

QIcon GroupIcon(int image) {
  // One icon per picture, shared by every item.
  static QIcon cache[8];
  // Numbers outside 0-7 give a null icon and never touch the cache.
  if (image < 0 || image >= 8) return {};
  if (cache[image].isNull()) cache[image] = MakeGroupIcon(image);
  return cache[image];
}

QIcon MakeGroupIcon(int image) {
  switch (image) {
    case 0: return Standard(QStyle::SP_FileIcon);
    case 1: return Standard(QStyle::SP_DirIcon);
    case 2: return Standard(QStyle::SP_ComputerIcon);
    case 5: return Standard(QStyle::SP_TrashIcon);
    case 6: return Standard(QStyle::SP_FileDialogNewFolder);
    case 7: return Standard(QStyle::SP_ArrowForward);
    default: return {};
  }
}

QIcon UserIcon(int kind) {
  switch (kind) {
    case 0: return Standard(QStyle::SP_FileIcon);
    case 1: return Standard(QStyle::SP_DirIcon);
    // Every kind other than 0 and 1 gets this one picture.
    default: return Standard(QStyle::SP_DriveNetIcon);
  }
}

}  // namespace bvk::groupmgr
