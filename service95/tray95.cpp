#include "service95/tray95.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace bvk {

void BuildTrayMenu(QMenu& menu, std::function<void()> properties, std::function<void()> stop) {
  menu.clear();
  QObject::connect(menu.addAction(QString::fromUtf8(kPropertiesText)), &QAction::triggered,
                   [properties = std::move(properties)] { properties(); });
  QObject::connect(menu.addAction(QString::fromUtf8(kStopText)), &QAction::triggered,
                   [stop = std::move(stop)] { stop(); });
}

// A newspaper sheet, green while idle and orange while a client or a feed job is served.
QIcon TrayIcon(bool busy) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(busy ? QColor(0xf0, 0x90, 0x20) : QColor(0x30, 0xa0, 0x50));
  p.drawRoundedRect(4, 3, 24, 26, 3, 3);
  p.setPen(QPen(Qt::white, 2));
  for (int y = 10; y <= 22; y += 6) p.drawLine(9, y, 23, y);
  p.end();
  return QIcon(pixmap);
}

Tray95::Tray95(std::function<void()> properties, std::function<void()> stop) {
  BuildTrayMenu(menu_, properties, std::move(stop));
  // On X the icon is made whether or not a tray runs now: it docks as soon as one comes up (at
  // login the tray often starts after the programs). Elsewhere only a tray that is there counts.
  if (QGuiApplication::platformName() != QLatin1String("xcb") && !QSystemTrayIcon::isSystemTrayAvailable()) return;
  icon_ = std::make_unique<QSystemTrayIcon>(TrayIcon(false));
  icon_->setToolTip(QString::fromUtf8(kTrayTip));
  icon_->setContextMenu(&menu_);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [properties = std::move(properties)](QSystemTrayIcon::ActivationReason why) {
                     if (why == QSystemTrayIcon::DoubleClick) properties();
                   });
  icon_->show();
}

void Tray95::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (icon_) icon_->setIcon(TrayIcon(busy));
}

}  // namespace bvk
