#pragma once
// The small images of the editors' lists, drawn: users (0 a user, 1 a user group, 2 a Unix
// group) and schedule entries (0 a repeated entry, 1 once at service start). The setters keep the
// image number in Qt::UserRole, where the lists read it, and draw the matching icon.
#include <QColor>
#include <QIcon>
#include <QString>

class QTreeWidgetItem;

namespace bvk::editors {

// A rounded square of the colour with a white letter (16 x 16).
QIcon BadgeIcon(const QColor& colour, const QString& letter);
QIcon UserIcon(int image);
QIcon TaskIcon(int image);
void SetUserImage(QTreeWidgetItem* item, int image);
void SetTaskImage(QTreeWidgetItem* item, int image);

}  // namespace bvk::editors
