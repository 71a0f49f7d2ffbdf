#pragma once
// The small images of the record lists: feeds (pull, push, client entry, import) and users
// (user, group, Unix group), drawn once.
#include <QIcon>
#include <QList>

namespace bvk::applet {

QList<QIcon> FeedImages();
QList<QIcon> UserImages();

}  // namespace bvk::applet
