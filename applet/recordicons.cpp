/*
 * Builds the record-list icons: four coloured letter badges for the feed kinds and three user
 * icons by index.
 */
#include "applet/recordicons.h"

#include "applet/editors/editoricons.h"

namespace bvk::applet {

namespace {
QIcon Badge(const QColor& colour, const QString& letter) { return editors::BadgeIcon(colour, letter); }
}  // namespace

QList<QIcon> FeedImages() {
  return {Badge(QColor(30, 110, 200), "P"), Badge(QColor(20, 150, 70), "F"), Badge(QColor(200, 120, 20), "C"),
          Badge(QColor(120, 70, 170), "I")};
}

QList<QIcon> UserImages() {
  return {editors::UserIcon(0), editors::UserIcon(1), editors::UserIcon(2)};
}

}  // namespace bvk::applet
