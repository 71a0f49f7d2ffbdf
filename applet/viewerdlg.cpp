/*
 * Builds and runs the choice of log viewer: radio buttons 100 (default) and 200 (program), the
 * program's edit box 210 and a browse button 220. SetupWindow fills the controls from the caller's
 * string. EvCommand enables 210 and 220 only while 200 is checked, and fills 210 from a file
 * dialog. CmOk writes the choice back through the held reference, then closes the dialog.
 */
#include "applet/viewerdlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/appletstrings.h"
#include "common/textutil.h"
#include "uikit/glyphbutton.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

ViewerDlg::ViewerDlg(QWidget* parent, std::string& viewer) : UiDialog(parent), viewer_(viewer) {
  AddAppletStrings();
  setWindowTitle("View log..");
  auto* top = new QVBoxLayout(this);
  top->addWidget(Named(new QRadioButton("Default viewer (NOTEPAD.EXE)"), 100));
  auto* row = new QHBoxLayout;
  row->addWidget(Named(new QRadioButton("Text program"), 200));
  row->addWidget(Named(new QLineEdit, 210), 1);
  row->addWidget(ui::GlyphButton(220, ui::Glyph::kBrowse, "Choose the text program"));
  top->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = Named(new QPushButton("OK"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(Named(new QPushButton("Cancel"), ui::kIdCancel));
  top->addLayout(buttons);
  ui::LimitEdit(ControlAs<QLineEdit>(210), 255, true);
}

void ViewerDlg::SetupWindow() {
  // The default name, in any letter case, shows as an empty box and checks 100. Any other text is
  // put in the box and checks 200.
  std::string viewer = EqualsNoCase(viewer_, "NOTEPAD.EXE") ? std::string() : viewer_;
  SetText(210, QString::fromStdString(viewer));
  SetChecked(viewer.empty() ? 100 : 200, true);
  Enable({210, 220}, !viewer.empty());
}

void ViewerDlg::CmOk() {
  // With 200 checked, an empty box is written back as an empty string, not as "NOTEPAD.EXE".
  viewer_ = Checked(200) ? Text(210).toStdString() : std::string("NOTEPAD.EXE");
  CloseWindow(ui::kIdOk);
}

void ViewerDlg::EvCommand(int id, ui::Notify notify) {
  if ((id == 100 || id == 200) && notify == ui::Notify::kClick) {
    Enable({210, 220}, Checked(200));
    return;
  }
  if (id == 220 && notify == ui::Notify::kClick) {
    QString dir = Text(210);
    // Keeps the text up to and including its last '/', so the file dialog opens in the program's
    // directory. For example, "/usr/bin/less" gives "/usr/bin/". With no '/', lastIndexOf gives -1
    // and the start is empty.
    dir = dir.left(dir.lastIndexOf(QLatin1Char('/')) + 1);
    const QString chosen = ui::Services().OpenFile("View log..", dir, "Programs (*)");
    if (!chosen.isEmpty()) SetText(210, chosen);
    return;
  }
  UiDialog::EvCommand(id, notify);
}

}  // namespace bvk::applet
