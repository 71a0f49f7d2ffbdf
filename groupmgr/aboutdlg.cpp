/*
 * Builds the about box from a drawn picture, the program name and a version label. The version
 * label holds a placeholder until SetupWindow centres the dialog and fills it in.
 */
#include "groupmgr/aboutdlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "groupmgr/groupstrings.h"
#include "uikit/strings.h"

namespace bvk::groupmgr {

namespace {
// The product's version as the control panel's Info card shows it; the package version is apart.
constexpr const char* kAboutVersion = "1.00";
}  // namespace

QPixmap AboutPicture() {
  // A stack of news sheets under the tree of groups, at the size of the original picture.
  QPixmap picture(kAboutPictureSize);
  picture.fill(QColor(0xf4, 0xf1, 0xe8));
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn back to front, so sheet 0, the white one at (22, 18), lies on top; each sheet behind it
  // is offset 8 pixels right and down.
  for (int i = 2; i >= 0; --i) {
    const QRectF sheet(22 + i * 8, 18 + i * 8, 110, 120);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
    p.setBrush(i == 0 ? Qt::white : QColor(0xe0, 0xe0, 0xe0));
    p.drawRect(sheet);
  }
  p.setPen(QPen(QColor(0x1e, 0x5a, 0xa0), 3));
  p.drawLine(QPointF(34, 36), QPointF(118, 36));
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
  // Text lines fall every 12 pixels from 52 to 120; a y divisible by 24 (72, 96, 120) reaches 118,
  // and the others stop at 100.
  for (int y = 52; y <= 120; y += 12) p.drawLine(QPointF(34, y), QPointF(y % 24 ? 100 : 118, y));
  // The tree: a root and three groups.
  p.setPen(QPen(QColor(0x20, 0x70, 0x30), 2.5));
  p.setBrush(QColor(0x40, 0xa0, 0x50));
  p.drawLine(QPointF(150, 40), QPointF(150, 124));
  for (int y : {64, 94, 124}) {
    p.drawLine(QPointF(150, y), QPointF(164, y));
    p.drawEllipse(QPointF(168, y), 6, 6);
  }
  p.drawEllipse(QPointF(150, 34), 8, 8);
  return picture;
}

TAboutDlg::TAboutDlg(QWidget* parent) : UiDialog(parent) {
  setWindowTitle("About...");
  auto* box = new QGroupBox;
  auto* inner = new QVBoxLayout(box);
  auto* picture = new QLabel;
  picture->setObjectName("picture");
  picture->setPixmap(AboutPicture());
  picture->setAlignment(Qt::AlignCenter);
  inner->addWidget(picture);
  auto* name = new QLabel("BRANTOVIK NNTP Newsgroup-Manager");
  name->setAlignment(Qt::AlignCenter);
  inner->addWidget(name);
  // Id 900 lets SetupWindow replace the placeholder; plain text keeps the filled string from being
  // read as rich text.
  auto* version = Named(new QLabel("Version"), 900);
  version->setAlignment(Qt::AlignCenter);
  version->setTextFormat(Qt::PlainText);
  inner->addWidget(version);
  auto* buttons = new QDialogButtonBox;
  auto* ok = Named(new QPushButton("OK"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addWidget(buttons);
}

void TAboutDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  // The group strings are added before kStrVersion is looked up on the next line.
  AddGroupStrings();
  SetText(900, ui::Str(kStrVersion).arg(QLatin1String(kAboutVersion)));
}

}  // namespace bvk::groupmgr
