/*
 * Builds the Info card: a group with the product name, a version line filled in on setup and the
 * drawn product picture, with a Support button under it. Controls are reached by the ids that
 * Named gives them, so SetData finds the version line as 900 and EvCommand recognises the button
 * as 980.
 */
#include "applet/infodlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "applet/supportdlg.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

// A news server's stack of articles, drawn.
QPixmap ProductPicture() {
  // Three overlapping sheets, each 10 pixels right and 8 down from the one before and ruled with
  // four lines, sit above a wave along the bottom.
  QPixmap pm(120, 72);
  pm.fill(QColor(0, 64, 128));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 3; ++i) {
    const QRectF sheet(18 + i * 10, 10 + i * 8, 46, 40);
    p.setPen(QColor(0, 40, 90));
    p.setBrush(QColor(235, 240, 250));
    p.drawRect(sheet);
    p.setPen(QColor(120, 150, 190));
    for (int line = 1; line < 5; ++line) p.drawLine(sheet.left() + 5, sheet.top() + line * 8, sheet.right() - 5, sheet.top() + line * 8);
  }
  QPainterPath wave;
  wave.moveTo(0, 64);
  // Each 20-pixel stretch is two quadratic curves, one up towards y 58 and one down towards 70, so
  // the wave crosses y 64 every 10 pixels.
  for (int x = 0; x < 120; x += 20) wave.quadTo(x + 5, 58, x + 10, 64), wave.quadTo(x + 15, 70, x + 20, 64);
  p.setPen(QPen(QColor(160, 210, 255), 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
  return pm;
}

InfoDlg::InfoDlg() : AppletCard(1040) {
  auto* top = new QVBoxLayout(this);
  auto* version = new QGroupBox("Version");
  auto* v = new QVBoxLayout(version);
  auto* name = Named(new QLabel("BRANTOVIK NNTP-Server"), 910);
  QFont f = name->font();
  // The product name is drawn bold at 1.6 times the label's own point size.
  f.setPointSizeF(f.pointSizeF() * 1.6);
  f.setBold(true);
  name->setFont(f);
  name->setAlignment(Qt::AlignCenter);
  v->addWidget(name);
  auto* line = Named(new QLabel, 900);
  line->setAlignment(Qt::AlignCenter);
  v->addWidget(line);
  auto* picture = Named(new QLabel, 2000);
  picture->setPixmap(ProductPicture());
  picture->setAlignment(Qt::AlignCenter);
  v->addWidget(picture);
  top->addWidget(version);
  auto* support = new QHBoxLayout;
  support->addStretch();
  support->addWidget(Named(new QPushButton("&Support"), 980));
  support->addStretch();
  top->addLayout(support);
  top->addStretch();
  AddCardButtons(top, false, false);
}

// The version line is filled here and again whenever SetData runs.
void InfoDlg::SetupWindow() { SetData(); }

void InfoDlg::SetData() { SetText(900, ui::Str(kStrVersion).arg(kProductVersion)); }

// Nothing on this card can be edited, so a save always succeeds.
bool InfoDlg::SaveData() { return true; }

void InfoDlg::SupportWizard() {
  // The support dialog starts from the admin address and mail server held in the shared values.
  SupportDlg dialog(this, Values().AdminAddress, Values().MailServer);
  ui::Services().RunDialog(dialog);
}

void InfoDlg::EvCommand(int id, ui::Notify notify) {
  if (id == 980 && notify == ui::Notify::kClick) {
    // The sheet, when there is one, saves its cards before the support dialog opens; a failed save
    // does not stop the dialog.
    if (Sheet()) Sheet()->SaveData();
    SupportWizard();
    return;
  }
  AppletCard::EvCommand(id, notify);
}

}  // namespace bvk::applet
