/*
 * Builds and runs the event-log card: level, retention days, a file directory or an ODBC
 * destination, and a list of daily log files. SetupWindow fills the level list, then SetData
 * copies the shared settings into the controls, enables the fields of the chosen destination and
 * refills the log list; SaveData writes the controls back. With an admin session, listing, showing
 * and clearing logs go through the remote service; without one they use the local LogPath
 * directory. EvCommand routes control notifications to these steps.
 */
#include "applet/logdlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

#include "admindlg/adminchannel.h"
#include "admindlg/choosedir.h"
#include "admindlg/odbcdlg.h"
#include "applet/appletstrings.h"
#include "applet/logbox.h"
#include "applet/logviewer.h"
#include "applet/optionsform.h"
#include "applet/remotelog.h"
#include "applet/viewerdlg.h"
#include "common/adminrecords.h"
#include "platform/fs.h"
#include "uikit/controls.h"
#include "uikit/glyphbutton.h"
#include "uikit/plaintext.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

namespace {
std::string S(const QString& s) { return s.toStdString(); }
// Id of the TLogBox, shared by the constructor, LogBox and EvCommand.
constexpr int kLogBox = 910;
}  // namespace

LogDlg::LogDlg() : AppletCard(1050) {
  auto* top = new QVBoxLayout(this);
  auto* files = new QGroupBox("Event log");
  auto* grid = new QGridLayout(files);
  auto* levelCaption = new QLabel("Logging &level:");
  auto* level = Named(new QComboBox, 900);
  levelCaption->setBuddy(level);
  grid->addWidget(levelCaption, 0, 0);
  grid->addWidget(level, 0, 1, 1, 3);
  grid->addWidget(new QLabel("NNTP log of:"), 1, 0);
  // Letter 'n' makes the box accept only names beginning with n, matching the n*.txt pattern of
  // the local listing.
  grid->addWidget(Named(new TLogBox(nullptr, 'n'), kLogBox), 1, 1);
  grid->addWidget(Named(new QPushButton("Show"), 920), 1, 2);
  grid->addWidget(Named(new QPushButton("Clear"), 930), 1, 3);
  grid->addWidget(new QLabel("Delete logs older than"), 2, 0);
  grid->addWidget(Named(new QLineEdit, 995), 2, 1);
  grid->addWidget(new QLabel("days"), 2, 2);
  top->addWidget(files);

  auto* where = new QGroupBox("Write the log");
  auto* g = new QGridLayout(where);
  g->addWidget(Named(new QRadioButton("as file in directory:"), 200), 0, 0);
  g->addWidget(Named(new QLineEdit, 210), 0, 1);
  g->addWidget(ui::GlyphButton(220, ui::Glyph::kBrowse, "Choose the log directory"), 0, 2);
  g->addWidget(Named(new QRadioButton("in ODBC datasource:"), 230), 1, 0);
  g->addWidget(Named(new QLineEdit, 240), 1, 1);
  g->addWidget(ui::GlyphButton(250, ui::Glyph::kOdbc, "Choose the ODBC data source"), 1, 2);
  g->addWidget(Named(new QLabel("Table name:"), 261), 2, 0);
  g->addWidget(Named(new QLineEdit, 260), 2, 1);
  g->addWidget(Named(new QLabel("Login name:"), 271), 3, 0);
  g->addWidget(Named(new QLineEdit, 270), 3, 1);
  g->addWidget(Named(new QLabel("Password:"), 281), 4, 0);
  auto* password = Named(new QLineEdit, 280);
  password->setEchoMode(QLineEdit::Password);
  g->addWidget(password, 4, 1);
  top->addWidget(where);
  top->addStretch();
  AddCardButtons(top);
  // Length limits of the path, data-source, table, login, password and days edits, set once each
  // edit has been named under its id.
  ui::LimitEdit(ControlAs<QLineEdit>(210), 260, true);
  ui::LimitEdit(ControlAs<QLineEdit>(240), 128, true);
  for (int id : {260, 270, 280}) ui::LimitEdit(ControlAs<QLineEdit>(id), 51, true);
  ui::LimitEdit(ControlAs<QLineEdit>(995), 11, true);
}

// The cast holds because the constructor placed a TLogBox under kLogBox.
TLogBox* LogDlg::LogBox() const { return static_cast<TLogBox*>(ControlAs<QComboBox>(kLogBox)); }

void LogDlg::SetupWindow() {
  auto* level = ControlAs<QComboBox>(900);
  // Six level strings at consecutive ids from kStrLevelFirst; the items must exist before SetData
  // selects one.
  for (int i = 0; i < 6; ++i) level->addItem(ui::Str(kStrLevelFirst + i));
  SetData();
}

void LogDlg::EnableModes(bool local) {
  // With radio 200 checked, the directory edit and its browse button are enabled; otherwise the
  // data-source fields are; the ODBC chooser button additionally needs local to be true.
  const bool file = Checked(200);
  Enable({210, 220}, file);
  Enable({240, 260, 261, 270, 271, 280, 281}, !file);
  Enable({250}, !file && local);
}

void LogDlg::SetData() {
  const ServiceSettings& s = Values();
  // Levels above 5 fall back to the first entry, since the list holds only indexes 0 to 5.
  ControlAs<QComboBox>(900)->setCurrentIndex(s.LogLevel <= 5 ? static_cast<int>(s.LogLevel) : 0);
  SetText(995, QString::number(s.MaxLogTime));
  SetText(210, ui::PlainText(s.LogPath));
  // The kOdbcLog flag picks which radio of the pair is checked; EnableModes then reads that
  // choice.
  SetChecked((s.Flags & flags::kOdbcLog) ? 230 : 200, true);
  SetText(240, ui::PlainText(s.ODBCLogSource));
  SetText(260, ui::PlainText(s.ODBCLogTable));
  SetText(270, ui::PlainText(s.ODBCLogLogin));
  SetText(280, ui::QText(s.ODBCLogPass));
  // Without a session the ODBC chooser button follows the destination; with one it stays disabled.
  EnableModes(Session() == nullptr);
  UpdateLogList();
  // Cleared after every field is set, so the card starts unchanged whatever the filling did.
  StoreDirty(false);
}

void LogDlg::UpdateLogList() {
  TLogBox* box = LogBox();
  box->clear();
  if (admin::AdminChannel* session = Session()) {
    // The service replies with a record list of names; a failed exchange leaves the box empty.
    auto reply = session->Exchange("GETSTREAM LOGS", admin::ReplyKind::kLine);
    if (reply) {
      // AddLogFile drops names that are not log names of this letter, so other entries in the
      // reply are ignored.
      for (const std::string& name : ParseRecordList(*reply)) box->AddLogFile(name);
    }
  } else {
    // Locally the directory is listed with the same pattern, and directories are skipped.
    for (const DirEntry& entry : ListDirectory(Values().LogPath, "n*.txt"))
      if (!entry.isDirectory) box->AddLogFile(entry.name);
  }
  // Selects the newest entry, or none when the box is empty; Show and Clear are enabled only with
  // a selection.
  box->setCurrentIndex(box->count() > 0 ? 0 : -1);
  Enable({920, 930}, box->currentIndex() >= 0);
}

void LogDlg::ShowLog() {
  TLogBox* box = LogBox();
  const std::string name = box->GetLogFileName(box->currentIndex());
  // An empty name means no valid selection.
  if (name.empty()) return;
  std::string path;
  if (admin::AdminChannel* session = Session()) {
    ui::WaitCursor wait;
    // A remote log is fetched into a local copy first; an empty path means nothing can be shown.
    path = FetchRemoteLog(*session, Values().LogPath, name);
    if (path.empty()) return;
  } else {
    path = JoinPath(Values().LogPath, name);
  }
  // The viewer is always this machine's own setting; one chosen here is kept locally.
  ServiceSettings local = *Settings();
  // A viewer chosen earlier in this run wins over the stored one, under the rules of
  // LogViewerSetting.
  std::string viewer = LogViewerSetting(local.LogViewer);
  // Outside Windows NT the viewer dialog is asked every time: cancelling stops the show, and the
  // choice is kept for the run, written into this machine's settings and, without a session, into
  // the card's values.
  if (!DetectWindowsNt()) {
    ViewerDlg dialog(this, viewer);
    if (ui::Services().RunDialog(dialog) != ui::kIdOk) return;
    ChooseLogViewer(viewer);
    local.LogViewer = viewer;
    ReplaceSettings(local);
    if (!Session()) Values().LogViewer = viewer;
  }
  // An empty or NOTEPAD.EXE setting maps to the default viewer program.
  const std::string program = LogViewerProgram(viewer);
  // The log path is the only argument; a failed start shows a warning naming the program.
  if (!ui::Services().StartProgram(ui::QText(program), {ui::QText(path)}))
    ui::Services().MessageText(ui::Str(kStrCannotOpenViewer).arg(ui::PlainText(program)), QString(),
                               ui::kMbOk | ui::kMbIconExclamation);
}

void LogDlg::ClearLog() {
  TLogBox* box = LogBox();
  const std::string name = box->GetLogFileName(box->currentIndex());
  if (name.empty()) return;
  if (admin::AdminChannel* session = Session()) DeleteRemoteLog(*session, Values().LogPath, name);
  else std::remove(JoinPath(Values().LogPath, name).c_str());
  UpdateLogList();
}

void LogDlg::ChooseDirectory() {
  std::string path = S(Text(210));
  admin::AdminChannel* session = Session();
  // With a session the chooser is given the session and its host name; path is changed in place
  // and copied back only on OK.
  admin::ChooseDirDialog chooser(this, path, session, session ? ui::QText(session->Host()) : QString());
  if (ui::Services().RunDialog(chooser) != ui::kIdOk) return;
  SetText(210, ui::QText(path));
  Changed();
}

void LogDlg::ChooseDataSource() {
  // The four fields go in and come back through values, and the edits change only when the chooser
  // ends with OK.
  admin::OdbcLogChoice values{S(Text(240)), S(Text(260)), S(Text(270)), S(Text(280))};
  admin::ChooseDSNDlg chooser(this, values, Session());
  if (ui::Services().RunDialog(chooser) != ui::kIdOk) return;
  SetText(240, ui::QText(values.dsn));
  SetText(260, ui::QText(values.table));
  SetText(270, ui::QText(values.login));
  SetText(280, ui::QText(values.password));
  Changed();
}

void LogDlg::EvCommand(int id, ui::Notify notify) {
  switch (id) {
    case 200: case 230:
      // The radios react only to clicks; passing true keeps the ODBC chooser enabled whenever ODBC
      // is chosen.
      if (notify != ui::Notify::kClick) return;
      EnableModes(true);
      Changed();
      return;
    case 220: if (notify == ui::Notify::kClick) ChooseDirectory(); return;
    case 250: if (notify == ui::Notify::kClick) ChooseDataSource(); return;
    case 900: Changed(); return;
    // A new selection only updates Show and Clear; it does not mark the card changed.
    case kLogBox: Enable({920, 930}, LogBox()->currentIndex() >= 0); return;
    case 920: if (notify == ui::Notify::kClick) ShowLog(); return;
    case 930: if (notify == ui::Notify::kClick) ClearLog(); return;
    case 210: case 240: case 260: case 270: case 280: case 995:
      if (notify == ui::Notify::kChange) Changed();
      return;
    default: AppletCard::EvCommand(id, notify);
  }
}

bool LogDlg::SaveData() {
  ServiceSettings& s = Values();
  const int level = ControlAs<QComboBox>(900)->currentIndex();
  // No selection (-1) saves level 0.
  s.LogLevel = static_cast<uint32_t>(level < 0 ? 0 : level);
  // An empty days field saves 7; other text saves its leading number, so "abc" saves 0.
  s.MaxLogTime = Text(995).isEmpty() ? 7 : FieldNumber(S(Text(995)));
  s.LogPath = S(Text(210));
  // The ODBC fields are saved whichever destination is chosen.
  if (Checked(230)) s.Flags |= flags::kOdbcLog;
  s.ODBCLogSource = S(Text(240));
  s.ODBCLogTable = S(Text(260));
  s.ODBCLogLogin = S(Text(270));
  s.ODBCLogPass = S(Text(280));
  StoreDirty(false);
  return true;
}

}  // namespace bvk::applet
