#include "applet/recordicons.h"

#include <QPainter>
#include <QPixmap>

namespace bvk::applet {

namespace {
QIcon Badge(const QColor& colour, const QString& letter) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(colour.darker());
  p.drawRoundedRect(1, 1, 14, 14, 3, 3);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(10);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}
}  // namespace

QList<QIcon> FeedImages() {
  return {Badge(QColor(30, 110, 200), "P"), Badge(QColor(20, 150, 70), "F"), Badge(QColor(200, 120, 20), "C"),
          Badge(QColor(120, 70, 170), "I")};
}

QList<QIcon> UserImages() {
  return {Badge(QColor(60, 120, 180), "U"), Badge(QColor(180, 90, 40), "G"), Badge(QColor(90, 90, 90), "N")};
}

}  // namespace bvk::applet
