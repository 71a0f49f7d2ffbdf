/*
 * Draws two of the glyphs with QPainter at 16, 22 and 32 pixels and takes the browse glyph from
 * the style's open-folder icon; GlyphButton puts an icon on a named button at 16 x 16 and uses the
 * description as both tool tip and accessible name.
 */
#include "uikit/glyphbutton.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include "uikit/uidialog.h"

namespace bvk::ui {

namespace {

// A database drum: three stacked discs.
QPixmap OdbcPixmap(int size) {
  QPixmap pm(size, size);
  // A transparent background leaves only the drawn shape visible on the button.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // At size 16: w = 11.2, x = 2.4 and disc = 3.52, so the drum is centred with 2.4 pixels free on
  // each side.
  const double w = size * 0.7, x = (size - w) / 2, disc = size * 0.22;
  p.setPen(QPen(QColor(0x20, 0x40, 0x70), 1));
  p.setBrush(QColor(0x60, 0x90, 0xd0));
  QPainterPath body;
  body.moveTo(x, disc / 2 + 1);
  body.lineTo(x, size - disc / 2 - 1);
  // The arc starts at 180 degrees and sweeps 180 counter-clockwise, which traces the lower half of
  // the bottom disc; the path closes back to its start when filled.
  body.arcTo(x, size - disc - 1, w, disc, 180, 180);
  body.lineTo(x + w, disc / 2 + 1);
  p.drawPath(body);
  for (int i = 0; i < 3; ++i) {
    // Tops fall at 1, the middle, and size - disc - 1; at size 16 that is 1, 6.24 and 11.48, so
    // the last disc lies exactly on the bottom arc's rectangle.
    const double y = 1 + i * (size - disc - 2) / 2.0;
    p.drawEllipse(QRectF(x, y, w, disc));
  }
  return pm;
}

// Two people: a group.
QPixmap GroupPixmap(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  const QColor colours[] = {QColor(0x50, 0xa0, 0x60), QColor(0xd0, 0x90, 0x30)};
  for (int i = 0; i < 2; ++i) {
    // The two figures are centred at 0.36 and 0.66 of the width, and the second one sits 2 pixels
    // lower so that they overlap.
    const double cx = size * (i ? 0.66 : 0.36), head = size * 0.24;
    p.setBrush(colours[i]);
    p.drawEllipse(QRectF(cx - head / 2, size * 0.12 + i * 2, head, head));
    // Chord angles are in sixteenths of a degree: 0 to 180 degrees is the upper half of the
    // ellipse, which forms the shoulders.
    p.drawChord(QRectF(cx - size * 0.25, size * 0.45 + i * 2, size * 0.5, size * 0.6), 0, 180 * 16);
  }
  return pm;
}

}  // namespace

QIcon GlyphIcon(Glyph glyph) {
  switch (glyph) {
    case Glyph::kBrowse: return QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
    case Glyph::kOdbc: {
      QIcon icon;
      // Holding three sizes lets QIcon pick the pixmap closest to the size requested.
      for (int size : {16, 22, 32}) icon.addPixmap(OdbcPixmap(size));
      return icon;
    }
    case Glyph::kGroupChooser: {
      QIcon icon;
      for (int size : {16, 22, 32}) icon.addPixmap(GroupPixmap(size));
      return icon;
    }
  }
  // Reached only for a value outside the enum; the result is a null icon.
  return {};
}

QPushButton* GlyphButton(int id, Glyph glyph, const QString& what) {
  auto* button = UiControls::Named(new QPushButton, id);
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setToolTip(what);
  button->setAccessibleName(what);
  return button;
}

}  // namespace bvk::ui
