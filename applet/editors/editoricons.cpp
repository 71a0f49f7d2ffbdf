/*
 * Draws the list images at run time from a colour and a letter. BadgeIcon paints a 16 x 16 rounded
 * square with a centred white letter; UserIcon and TaskIcon map an image number to a colour and
 * letter; the setters store that number in column 0's Qt::UserRole next to the icon.
 */
#include "applet/editors/editoricons.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidgetItem>

namespace bvk::editors {

QIcon BadgeIcon(const QColor& colour, const QString& letter) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(colour.darker());
  // Leaves a 1-pixel margin inside the 16 x 16 pixmap, with corners of radius 3.
  p.drawRoundedRect(1, 1, 14, 14, 3, 3);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(10);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}

QIcon UserIcon(int image) {
  switch (image) {
    case 1: return BadgeIcon(QColor(180, 90, 40), "G");
    case 2: return BadgeIcon(QColor(90, 90, 90), "N");
    // Any number other than 1 or 2 draws the user badge.
    default: return BadgeIcon(QColor(60, 120, 180), "U");
  }
}

QIcon TaskIcon(int image) {
  // Any number other than 1 draws the repeated-entry badge.
  return image == 1 ? BadgeIcon(QColor(20, 150, 70), "S") : BadgeIcon(QColor(30, 110, 200), "T");
}

void SetUserImage(QTreeWidgetItem* item, int image) {
  item->setData(0, Qt::UserRole, image);
  item->setIcon(0, UserIcon(image));
}

void SetTaskImage(QTreeWidgetItem* item, int image) {
  item->setData(0, Qt::UserRole, image);
  item->setIcon(0, TaskIcon(image));
}

}  // namespace bvk::editors
