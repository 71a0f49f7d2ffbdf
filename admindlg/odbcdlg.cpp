/*
 * Lets the user pick a system ODBC data source for the event log and, when there is no session,
 * check or create the log table in it. ChooseDSNDlg fills its list from ListSystemDataSources and
 * works on a copy of the caller's choice. Each table action first runs ODBCLogin on that copy to
 * get the login, password and table name, then calls CheckLogTable or CreateLogTable. Only a
 * successful path through Finish writes the copy back to the caller and closes with OK; Choose by
 * itself stores just the selected name.
 */
#include "admindlg/odbcdlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "admindlg/adminstrings.h"
#include "admindlg/connectform.h"
#include "admindlg/odbclog.h"
#include "platform/odbc.h"
#include "uikit/plaintext.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::admin {

using ui::Notify;
using ui::Services;

namespace {

// Dropping the table loses its rows: Enter answers No.
constexpr unsigned kDropQuestion = ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2;

// Gives the button the control id that Enable, Text and EvCommand refer to.
QPushButton* Button(const char* text, int id) { return ui::UiControls::Named(new QPushButton(text), id); }

// The first button is the default one, so Enter accepts the dialog.
QDialogButtonBox* OkCancel(const char* okText) {
  auto* buttons = new QDialogButtonBox;
  auto* ok = Button(okText, ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(Button("Cancel", ui::kIdCancel), QDialogButtonBox::RejectRole);
  return buttons;
}

}  // namespace

ODBCLogin::ODBCLogin(QWidget* parent, const std::string& dsn, OdbcLogChoice& values)
    : UiDialog(parent), dsn_(dsn), values_(values) {
  setWindowTitle("ODBC Login...");
  auto* layout = new QVBoxLayout(this);
  auto* prompt = Named(new QLabel, 50);
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  layout->addWidget(prompt);
  auto* login = Named(new QLineEdit, 100);
  auto* password = Named(new QLineEdit, 200);
  password->setEchoMode(QLineEdit::Password);
  auto* table = Named(new QLineEdit, 300);
  // Each field takes at most kOdbcFieldWidth characters, the same width CmOk cuts to.
  ui::LimitEdit(login, kOdbcFieldWidth, false);
  ui::LimitEdit(password, kOdbcFieldWidth, false);
  ui::LimitEdit(table, kOdbcFieldWidth, false);
  layout->addWidget(login);
  layout->addWidget(password);
  auto* tablePrompt = new QLabel("Please enter here the name of the table, which is used to store the log data:");
  tablePrompt->setWordWrap(true);
  layout->addWidget(tablePrompt);
  layout->addWidget(table);
  layout->addWidget(OkCancel("OK"));
}

void ODBCLogin::SetupWindow() {
  ui::CentreOnScreen(this);
  SetText(50, QString("Please enter here a valid login name and password to connect to data source %1:")
                  .arg(ui::PlainText(dsn_)));
  SetText(100, QString::fromStdString(values_.login));
  SetText(200, QString::fromStdString(values_.password));
  // An empty table name is offered as "EventLog".
  SetText(300, QString::fromStdString(values_.table.empty() ? "EventLog" : values_.table));
  // This runs after the fields are filled, so OK reflects the prefilled table name.
  Enable({ui::kIdOk}, CanOk());
}

// A data source may need no login name (a file database): only the table name is required.
bool ODBCLogin::CanOk() const {
  return odbc::IsPlainIdentifier(Text(300).toStdString());
}

void ODBCLogin::EvCommand(int id, Notify notify) {
  // Any edit in the three fields re-checks the table name; every other notification goes to the
  // base dialog.
  if ((id == 100 || id == 200 || id == 300) && notify == Notify::kChange) {
    Enable({ui::kIdOk}, CanOk());
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void ODBCLogin::CmOk() {
  // Checked again so the caller never receives a table name that is not a plain identifier.
  if (!CanOk()) return;
  values_.login = CutToWidth(Text(100).toStdString(), kOdbcFieldWidth);
  values_.password = CutToWidth(Text(200).toStdString(), kOdbcFieldWidth);
  values_.table = CutToWidth(Text(300).toStdString(), kOdbcFieldWidth);
  CloseWindow(ui::kIdOk);
}

ChooseDSNDlg::ChooseDSNDlg(QWidget* parent, OdbcLogChoice& values, AdminChannel* session)
    : UiDialog(parent), values_(values), session_(session) {
  AddAdminStrings();
  setWindowTitle("ODBC Manager");
  auto* group = new QGroupBox("Use System DSN");
  auto* inner = new QVBoxLayout(group);
  auto* list = Named(new QListWidget, 100);
  list->setSortingEnabled(true);
  inner->addWidget(list);
  auto* tableButtons = new QHBoxLayout;
  tableButtons->addWidget(Button("Check tables", 110));
  tableButtons->addWidget(Button("Create tables", 120));
  inner->addLayout(tableButtons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(OkCancel("Choose"));
}

void ChooseDSNDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  auto* list = ControlAs<QListWidget>(100);
  std::vector<std::string> names;
  installed_ = ListSystemDataSources(names);
  if (!installed_) {
    // With no driver manager the list shows only a notice, and the list, the table buttons and
    // Choose are disabled.
    list->addItem(ui::Str(kStrNotInstalled));
    Enable({100, 110, 120, ui::kIdOk}, false);
    return;
  }
  for (const std::string& n : names) list->addItem(ui::PlainText(n));
  const QString current = QString::fromStdString(values_.dsn);
  if (!current.isEmpty()) {
    for (int i = 0; i < list->count(); ++i) {
      // Prefix match with case ignored; an empty current name selects nothing.
      if (list->item(i)->text().startsWith(current, Qt::CaseInsensitive)) {
        list->setCurrentRow(i);
        break;
      }
    }
  }
  EnableButtons();
}

// Without a driver manager the only item is the notice, which must not pass for a data source
// name.
QString ChooseDSNDlg::Selected() const { return installed_ ? Text(100) : QString(); }

void ChooseDSNDlg::EnableButtons() {
  const bool selected = !Selected().isEmpty();
  // The table buttons need a selection and no session; Choose needs only a selection.
  Enable({110, 120}, selected && !session_);
  Enable({ui::kIdOk}, selected);
}

void ChooseDSNDlg::EvCommand(int id, Notify notify) {
  if (id == 100 && notify == Notify::kSelChange) {
    EnableButtons();
    return;
  }
  // Repeats the conditions of EnableButtons, so a click that arrives here with them unmet falls
  // through to the base dialog.
  if (notify == Notify::kClick && !session_ && !Selected().isEmpty()) {
    if (id == 110) return CheckTables();
    if (id == 120) return CreateTables();
  }
  UiDialog::EvCommand(id, notify);
}

void ChooseDSNDlg::CmOk() {
  if (Selected().isEmpty()) return;
  values_.dsn = CutToWidth(Selected().toStdString(), kOdbcFieldWidth);
  CloseWindow(ui::kIdOk);
}

bool ChooseDSNDlg::CreateAndReport(const OdbcLogChoice& copy) {
  bool created;
  {
    // The wait cursor lives only in this block, so it is gone before any message box appears.
    ui::WaitCursor wait;
    created = CreateLogTable(copy.table, LogConnectString(copy.dsn, copy.login, copy.password));
  }
  if (!created) {
    Services().MessageBox(kStrTableFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation);
    // A failed create closes the whole chooser with Cancel and leaves the caller's choice
    // untouched.
    CloseWindow(ui::kIdCancel);
    return false;
  }
  Services().MessageBox(kStrTableCreated, kStrSuccess, ui::kMbOk | ui::kMbIconInformation);
  return true;
}

void ChooseDSNDlg::Finish(const OdbcLogChoice& copy) {
  values_ = copy;
  CloseWindow(ui::kIdOk);
}

void ChooseDSNDlg::CheckTables() {
  // Works on a copy, so the caller's choice changes only through Finish; the login dialog writes
  // its fields into the copy.
  OdbcLogChoice copy = values_;
  copy.dsn = Selected().toStdString();
  ODBCLogin login(this, copy.dsn, copy);
  if (Services().RunDialog(login) != ui::kIdOk) return;
  LogTableCheck check;
  {
    ui::WaitCursor wait;
    check = CheckLogTable(copy.table, LogConnectString(copy.dsn, copy.login, copy.password));
  }
  // A refused connection reports the failure and keeps the chooser open; drop and create are not
  // offered in that case.
  if (check == LogTableCheck::kNoConnection) {
    Services().MessageBox(kStrTableFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation);
    return;
  }
  if (check == LogTableCheck::kFits) {
    if (Services().MessageBox(kStrDsnFits, kStrSuccess, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
    return Finish(copy);
  }
  // A table that does not fit needs two Yes answers, the second one defaulting to No, before it is
  // dropped and created.
  if (Services().MessageBox(kStrDsnDoesNotFit, kStrError, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  if (Services().MessageBox(kStrDropConfirm, kStrSuccess, kDropQuestion,
                            {QString::fromStdString(copy.table)}) != ui::kIdYes)
    return;
  if (CreateAndReport(copy)) Finish(copy);
}

void ChooseDSNDlg::CreateTables() {
  OdbcLogChoice copy = values_;
  copy.dsn = Selected().toStdString();
  ODBCLogin login(this, copy.dsn, copy);
  if (Services().RunDialog(login) != ui::kIdOk) return;
  // The table is known only now: the question names the one that would be dropped.
  if (Services().MessageBox(kStrDropConfirm, kStrSuccess, kDropQuestion,
                            {ui::PlainText(copy.table)}) != ui::kIdYes)
    return;
  // After a successful create, the copy, with its table and login, becomes the caller's choice.
  if (CreateAndReport(copy)) Finish(copy);
}

}  // namespace bvk::admin
