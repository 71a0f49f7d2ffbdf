#include "groupmgr/aboutdlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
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

TAboutDlg::TAboutDlg(QWidget* parent) : UiDialog(parent) {
  setWindowTitle("About...");
  auto* box = new QGroupBox;
  auto* inner = new QVBoxLayout(box);
  auto* picture = new QLabel;
  picture->setPixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(96, 96));
  picture->setAlignment(Qt::AlignCenter);
  inner->addWidget(picture);
  auto* name = new QLabel("BRANTOVIK NNTP Newsgroup-Manager");
  name->setAlignment(Qt::AlignCenter);
  inner->addWidget(name);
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
  AddGroupStrings();
  SetText(900, ui::Str(kStrVersion).arg(QLatin1String(kAboutVersion)));
}

}  // namespace bvk::groupmgr
