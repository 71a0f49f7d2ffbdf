#include "applet/infodlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "applet/supportdlg.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

InfoDlg::InfoDlg() : AppletCard(1040) {
  auto* top = new QVBoxLayout(this);
  auto* version = new QGroupBox("Version");
  auto* v = new QVBoxLayout(version);
  auto* name = Named(new QLabel("BRANTOVIK NNTP-Server"), 910);
  QFont f = name->font();
  f.setPointSizeF(f.pointSizeF() * 1.6);
  f.setBold(true);
  name->setFont(f);
  name->setAlignment(Qt::AlignCenter);
  v->addWidget(name);
  auto* line = Named(new QLabel, 900);
  line->setAlignment(Qt::AlignCenter);
  v->addWidget(line);
  top->addWidget(version);
  auto* support = new QHBoxLayout;
  support->addStretch();
  support->addWidget(Named(new QPushButton("&Support"), 980));
  support->addStretch();
  top->addLayout(support);
  top->addStretch();
  AddCardButtons(top, false, false);
}

void InfoDlg::SetupWindow() { SetData(); }

void InfoDlg::SetData() { SetText(900, ui::Str(kStrVersion).arg(kProductVersion)); }

bool InfoDlg::SaveData() { return true; }

void InfoDlg::SupportWizard() {
  SupportDlg dialog(this, Values().AdminAddress, Values().MailServer);
  ui::Services().RunDialog(dialog);
}

void InfoDlg::EvCommand(int id, ui::Notify notify) {
  if (id == 980 && notify == ui::Notify::kClick) {
    if (Sheet()) Sheet()->SaveData();
    SupportWizard();
    return;
  }
  AppletCard::EvCommand(id, notify);
}

}  // namespace bvk::applet
