/*
 * Draws the program's icon at four sizes and builds the real tray: a QSystemTrayIcon with tooltip
 * 1000 and a menu of three commands and a separator. Menu items send their command id to
 * onCommand, and activation reasons are mapped to Click for onActivated. SetBusy swaps the two
 * icons built in the constructor.
 */
#include "notifier/tray.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>

#include "notifier/tidewellstrings.h"
#include "uikit/strings.h"

namespace bvk::tide {

QIcon TidewellIcon(bool busy) {
  QIcon icon;
  // Each size gets a filled circle, orange when busy and blue when idle, with a white three-arc
  // wave. Example, 16 px: pen 2.1, baseline y 8.8, arcs 4 px wide from x 1.92 to 13.92.
  for (int size : {16, 22, 32, 48}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(busy ? QColor(230, 140, 20) : QColor(20, 90, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setPen(QPen(Qt::white, size / 10.0 + 0.5));
    QPainterPath wave;
    const double y = size * 0.55, step = size / 4.0;
    wave.moveTo(size * 0.12, y);
    for (int i = 0; i < 3; ++i) {
      const double x = size * 0.12 + i * step;
      // The control point goes above the baseline on even arcs and below it on odd ones.
      wave.quadTo(x + step / 2, y - (i % 2 ? -1 : 1) * size * 0.18, x + step, y);
    }
    p.drawPath(wave);
    icon.addPixmap(pm);
  }
  return icon;
}

QtTray::QtTray() : idle_(TidewellIcon(false)), busyIcon_(TidewellIcon(true)) {
  // The tray is made before the window that also loads the table: its texts need it now.
  AddTidewellStrings();
  icon_.setIcon(idle_);
  icon_.setToolTip(ui::Str(1000));
  struct Item { int id; int text; };
  // An id of 0 marks the separator; the other actions are named "c" plus their command id.
  for (Item item : {Item{kCmdCurrent, 2000}, Item{kCmdProperties, 2100}, Item{0, 0}, Item{kCmdStop, 2200}}) {
    if (!item.id) {
      menu_.addSeparator();
      continue;
    }
    QAction* a = menu_.addAction(ui::Str(item.text));
    a->setObjectName(QStringLiteral("c%1").arg(item.id));
    // The menu is the context, and the callbacks are checked because the window clears them.
    QObject::connect(a, &QAction::triggered, &menu_, [this, id = item.id] {
      if (onCommand) onCommand(id);
    });
  }
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_, [this](QSystemTrayIcon::ActivationReason reason) {
    if (!onActivated) return;
    switch (reason) {
      case QSystemTrayIcon::DoubleClick: onActivated(Click::kDoubleClick); break;
      case QSystemTrayIcon::Trigger: onActivated(Click::kTrigger); break;
      case QSystemTrayIcon::Context: onActivated(Click::kContext); break;
      // Other reasons, such as a middle click, are ignored.
      default: break;
    }
  });
}

void QtTray::SetBusy(bool busy) {
  busy_ = busy;
  icon_.setIcon(busy ? busyIcon_ : idle_);
}

void QtTray::ShowMenu() { menu_.popup(QCursor::pos()); }

}  // namespace bvk::tide
