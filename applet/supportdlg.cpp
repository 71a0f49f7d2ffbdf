/*
 * Builds the support message dialog and keeps Show and Send enabled only while CanSendSupport
 * accepts the three address fields and the problem text. Every edit, including the problem text
 * through its textChanged connection, reaches EvCommand, which checks the buttons again; the logs
 * box enables the day count. ShowOrSend gathers one SupportRequest from the controls. Show writes
 * the report into the host's cache directory, or the local LogPath, and opens it in the log
 * viewer. Send hands the request to the session when there is one, and otherwise calls
 * WriteSupportReport with an empty path.
 */
#include "applet/supportdlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/appletstrings.h"
#include "applet/infodlg.h"
#include "applet/logbox.h"
#include "applet/logviewer.h"
#include "applet/optionsform.h"
#include "applet/supportform.h"
#include "common/supportreport.h"
#include "platform/fs.h"
#include "uikit/controls.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

namespace {
std::string S(const QString& s) { return s.toStdString(); }
}  // namespace

SupportDlg::SupportDlg(QWidget* parent, const std::string& sender, const std::string& mailServer)
    : UiDialog(parent), sender_(sender), mailServer_(mailServer) {
  setWindowTitle("Message to VELDRA Support");
  auto* top = new QVBoxLayout(this);
  auto* intro = new QHBoxLayout;
  auto* picture = Named(new QLabel, 2000);
  picture->setPixmap(ProductPicture());
  intro->addWidget(picture);
  auto* explanation = new QLabel("Describe the problem; the message goes to VELDRA Support with the reports you choose.");
  explanation->setWordWrap(true);
  intro->addWidget(explanation, 1);
  top->addLayout(intro);
  auto* form = new QFormLayout;
  form->addRow("Originator-Address: ", Named(new QLineEdit, 110));
  form->addRow("VELDRA Support:", Named(new QLineEdit, 120));
  form->addRow("Send to mail server:", Named(new QLineEdit, 130));
  top->addLayout(form);
  auto* problem = new QGroupBox("Problem description");
  auto* pl = new QVBoxLayout(problem);
  auto* text = new QPlainTextEdit;
  text->setObjectName("c200");
  pl->addWidget(text);
  top->addWidget(problem);
  top->addWidget(Named(new QCheckBox("Operating system"), 301));
  top->addWidget(Named(new QCheckBox("BRANTOVIK Configuration"), 302));
  top->addWidget(Named(new QCheckBox("BRANTOVIK User/Group Configuration"), 303));
  auto* logs = new QHBoxLayout;
  logs->addWidget(Named(new QCheckBox("NNTP Logfiles of the last"), 304));
  auto* days = Named(new QLineEdit("1"), 314);
  days->setMaximumWidth(50);
  logs->addWidget(days);
  logs->addWidget(Named(new QLabel("Days"), 324));
  logs->addStretch();
  top->addLayout(logs);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Named(new QPushButton("&Show"), 800));
  buttons->addWidget(Named(new QPushButton("&Send"), 900));
  buttons->addWidget(Named(new QPushButton("Cancel"), ui::kIdCancel));
  top->addLayout(buttons);
  for (int id : {110, 120, 130}) ui::LimitEdit(ControlAs<QLineEdit>(id), 128, true);
  ui::LimitEdit(days, 32, true);
  // QPlainTextEdit sends no command of its own, so its textChanged is passed to EvCommand as id
  // 200 with kChange, where Show and Send are checked again.
  QObject::connect(text, &QPlainTextEdit::textChanged, this, [this] { EvCommand(200, ui::Notify::kChange); });
}

void SupportDlg::SetupWindow() {
  // Show and Send stay off until an edit makes CanSendSupport true; the day count and its label
  // stay off until the logs box is checked.
  Enable({800, 900, 314, 324}, false);
  SetText(110, ui::QText(sender_));
  // The recipient comes from the registry value, or the default when that value is absent or
  // empty.
  SetText(120, ui::QText(SupportRecipient()));
  SetText(130, ui::QText(mailServer_));
}

void SupportDlg::EnableButtons() {
  const std::string problem = S(ControlAs<QPlainTextEdit>(200)->toPlainText());
  const bool can = CanSendSupport(S(Text(110)), S(Text(120)), S(Text(130)), problem);
  Enable({800, 900}, can);
}

void SupportDlg::EvCommand(int id, ui::Notify notify) {
  switch (id) {
    case 110: case 120: case 130: case 200:
      EnableButtons();
      return;
    case 304:
      // Checking or unchecking the logs box enables or disables the day count and its label
      // together.
      Enable({314, 324}, Checked(304));
      return;
    // Only clicks act, so other notifications from the buttons are ignored.
    case 800: if (notify == ui::Notify::kClick) ShowOrSend(false); return;
    case 900: if (notify == ui::Notify::kClick) ShowOrSend(true); return;
    default: UiDialog::EvCommand(id, notify);
  }
}

void SupportDlg::ShowOrSend(bool send) {
  SupportRequest request;
  request.sender = S(Text(110));
  request.recipient = S(Text(120));
  request.mailServer = S(Text(130));
  QString problem = ControlAs<QPlainTextEdit>(200)->toPlainText();
  // Line ends are first folded to LF, and then every LF becomes CRLF, so text that already held
  // CRLF does not gain an extra CR; "a\r\nb\nc" becomes "a\r\nb\r\nc".
  problem.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  // The cut counts bytes of the converted std::string, not characters; at most 4095 bytes are
  // kept.
  request.message = S(problem).substr(0, 4095);
  request.sections = SupportSections(Checked(301), Checked(302), Checked(303), Checked(304), send);
  // The day count is read even when the logs box is unchecked; the sections mask is what tells
  // whether logs are wanted.
  request.days = static_cast<int>(FieldNumber(S(Text(314))));
  admin::AdminChannel* session = admin::AdminSocket();
  if (!send) {
    // The report is built on this machine; a remote service's LogPath names nothing here.
    const std::string dir = session ? RemoteCacheDir(session->Host()) : State().settings.LogPath;
    const std::string path = JoinPath(dir, "_support.txt");
    WriteSupportReport(path, request.sender, request.recipient, request.mailServer, request.message,
                       request.sections, request.days);
    // The log viewer set in the settings is started with the report's path as its single argument,
    // and the dialog stays open.
    ui::Services().StartProgram(ui::QText(LogViewerProgram(LogViewerSetting(Settings()->LogViewer))),
                                {ui::QText(path)});
    return;
  }
  // Only the local branch can change this; the session's reply to the request is not examined.
  bool sent = true;
  {
    // The wait cursor lives only in this block, so it is gone before either message box appears.
    ui::WaitCursor wait;
    if (session) {
      session->Exchange("PUTSTREAM SUPPORT " + FormatSupportRequest(request), admin::ReplyKind::kPiece);
    } else {
      // Unlike Show, this call gets an empty path, and its bool result alone decides whether the
      // failure box appears.
      sent = WriteSupportReport("", request.sender, request.recipient, request.mailServer, request.message,
                                request.sections, request.days);
    }
  }
  if (!sent) {
    // The box names the mail server that was used, and the dialog stays open so the user can
    // change the fields and send again.
    ui::Services().MessageBox(kStrSupportFailed, kStrSupportCaption, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::QText(request.mailServer)});
    return;
  }
  ui::Services().MessageBox(kStrSupportSent, kStrSupportCaption, ui::kMbOk | ui::kMbIconInformation);
  // The dialog closes with OK only after a send that did not fail.
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::applet
