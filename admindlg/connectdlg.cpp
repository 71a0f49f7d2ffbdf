/*
 * Shows the connect form and keeps "Connect" in step with the fields. SetupWindow loads the
 * caller's buffers, and each notice from an edit or the checkbox rechecks CanConnect. CmOk writes
 * the cut values back through StoreConnectFields and closes. The password edit starts with the
 * remembered password, and the box starts checked exactly when one is remembered.
 */
#include "admindlg/connectdlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/textlimit.h"

namespace bvk::admin {

using ui::UiControls;

namespace {
// Both helpers convert through UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
}  // namespace

TConnectDlg::TConnectDlg(QWidget* parent, ConnectFields& buffers) : UiDialog(parent), buffers_(buffers) {
  setWindowTitle("Connect to...");
  auto* group = new QGroupBox("Remote login");
  auto* form = new QFormLayout(group);
  auto* host = Named(new QLineEdit, 100);
  auto* port = Named(new QLineEdit, 110);
  auto* login = Named(new QLineEdit, 200);
  auto* password = Named(new QLineEdit, 210);
  password->setEchoMode(QLineEdit::Password);
  // Each edit is limited to its buffer's width.
  ui::LimitEdit(host, kHostWidth, true);
  ui::LimitEdit(port, kPortWidth, true);
  ui::LimitEdit(login, kLoginWidth, true);
  ui::LimitEdit(password, kPasswordWidth, true);
  form->addRow("Remote host:", host);
  form->addRow("Port:", port);
  form->addRow("Login name:", login);
  form->addRow("Password:", password);
  form->addRow(Named(new QCheckBox("Remember password"), 300));
  auto* buttons = new QDialogButtonBox;
  auto* ok = Named(new QPushButton("Connect"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);
}

void TConnectDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  SetText(100, Q(buffers_.host));
  // An empty port, or one below 1, is shown as "119".
  SetText(110, Q(InitialPortText(buffers_.port)));
  SetText(200, Q(buffers_.login));
  SetText(210, Q(buffers_.remembered));
  SetChecked(300, !buffers_.remembered.empty());
  Enable({ui::kIdOk}, CanConnect(Typed()));
}

ConnectFields TConnectDlg::Typed() const {
  // The order follows ConnectFields: host, login, password, remembered, port. remembered stays
  // empty because StoreConnectFields derives it.
  return {S(Text(100)), S(Text(200)), S(Text(210)), std::string(), S(Text(110))};
}

void TConnectDlg::EvCommand(int id, ui::Notify notify) {
  // The checkbox does not change what CanConnect returns, but its notice recomputes it as well.
  if (id == 100 || id == 110 || id == 200 || id == 210 || id == 300) {
    Enable({ui::kIdOk}, CanConnect(Typed()));
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void TConnectDlg::CmOk() {
  // Checked again, so fields that CanConnect rejects are never stored.
  if (!CanConnect(Typed())) return;
  // The caller's buffers change only here; Cancel leaves them as they were.
  buffers_ = StoreConnectFields(Typed(), Checked(300));
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::admin
