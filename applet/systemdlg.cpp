/*
 * Builds the System card and keeps it in step with where the sheet works. SetData fills the
 * controls from Values() and the session, and SaveData writes them back. SetStateView reads the
 * service state, over the session with GETSTREAM STATE or locally through Hooks().controlService,
 * and redraws text, lamps and buttons only when it differs from shown_, which StartStop also
 * consults. Connect, ConnectFromText and Disconnect replace the admin socket and then have the
 * sheet reload every card. A timer refreshes the state in local mode.
 */
#include "applet/systemdlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "admindlg/connectdlg.h"
#include "applet/appletstate.h"
#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "applet/systemform.h"
#include "common/servicecontrol.h"
#include "uikit/controls.h"
#include "uikit/plaintext.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

using admin::ReplyKind;

namespace {
std::string S(const QString& s) { return s.toStdString(); }

// Any lamp value other than running or stopped is drawn grey.
QColor LampColour(int lamp) {
  if (lamp == kLampRunning) return QColor(0, 190, 0);
  if (lamp == kLampStopped) return QColor(220, 0, 0);
  return QColor(110, 110, 110);
}

// The start and stop buttons that the applet's own platform shows.
int StartId() { return DetectWindowsNt() ? 402 : 302; }
int StopId() { return DetectWindowsNt() ? 403 : 303; }
}  // namespace

SystemDlg::SystemDlg() : AppletCard(1010) {
  auto* top = new QVBoxLayout(this);

  auto* where = new QHBoxLayout;
  where->addWidget(Named(new QLabel, 100), 1);
  where->addWidget(Named(new QPushButton("Connect"), 110));
  where->addWidget(Named(new QPushButton("Disconnect"), 120));
  top->addLayout(where);

  auto* mail = new QGroupBox("Administrator");
  auto* mailForm = new QFormLayout(mail);
  mailForm->addRow(Named(new QCheckBox("Report errors by mail"), 200));
  auto* address = Named(new QLineEdit, 210);
  auto* server = Named(new QLineEdit, 220);
  mailForm->addRow(Named(new QLabel("Mail address:"), 211), address);
  mailForm->addRow(Named(new QLabel("Mail server:"), 221), server);
  top->addWidget(mail);

  auto* nntp = new QGroupBox("NNTP service");
  auto* nntpForm = new QFormLayout(nntp);
  auto* host = Named(new QLineEdit, 240);
  auto* port = Named(new QLineEdit, 230);
  nntpForm->addRow("Hostname:", host);
  nntpForm->addRow("NNTP-Port:", port);
  auto* adapters = new QHBoxLayout;
  adapters->addWidget(Named(new QRadioButton("Any adapter"), 250));
  adapters->addWidget(Named(new QRadioButton("Special adapter"), 260));
  auto* ip = Named(new QComboBox, 270);
  ip->setMinimumContentsLength(15);
  adapters->addWidget(ip, 1);
  nntpForm->addRow(adapters);
  nntpForm->addRow(Named(new QCheckBox("Deny Telnet connections"), 280));
  top->addWidget(nntp);

  auto* state = new QGroupBox("Service state");
  auto* stateRow = new QHBoxLayout(state);
  // These are the two lamps; SetLamp fills each one with a solid 16x16 colour.
  for (int id : {304, 306}) {
    auto* lamp = Named(new QLabel, id);
    lamp->setFixedSize(16, 16);
    stateRow->addWidget(lamp);
  }
  stateRow->addWidget(Named(new QLabel, 301), 1);
  stateRow->addWidget(Named(new QCheckBox("Autostart"), 305));
  // Both button pairs are built here; SetData shows only one of them, chosen by the kWindowsNt
  // flag.
  for (int id : {302, 303, 402, 403}) {
    // id % 100 == 2 labels 302 and 402 Start, and 303 and 403 Stop.
    auto* b = Named(new QRadioButton(id % 100 == 2 ? "Start" : "Stop"), id);
    stateRow->addWidget(b);
  }
  top->addWidget(state);
  top->addStretch();
  AddCardButtons(top);

  ui::LimitEdit(address, 128, true);
  ui::LimitEdit(server, 128, true);
  ui::LimitEdit(host, 128, true);
  ui::LimitEdit(port, 6, true);
  // Two exclusive pairs per layout; each pair is a group of its own.
  for (auto [a, b] : {std::pair{302, 303}, std::pair{402, 403}, std::pair{250, 260}}) {
    auto* group = new QButtonGroup(this);
    group->addButton(ControlAs<QRadioButton>(a));
    group->addButton(ControlAs<QRadioButton>(b));
  }
  // The state is polled every 2 s where DetectWindowsNt holds and every 10 s elsewhere; EvTimer
  // ignores ticks while a session is open.
  timer_.setInterval(DetectWindowsNt() ? 2000 : 10000);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { EvTimer(); });
}

SystemDlg::~SystemDlg() { timer_.stop(); }

void SystemDlg::SetupWindow() {
  // The timer starts here rather than in the constructor, so no tick arrives before the card is
  // set up.
  timer_.start();
  SetData();
  // Only a sheet that carries connection text connects on its own; ConnectFromText splits that
  // text as host;login;password.
  if (!Sheet() || Sheet()->ConnectionText().empty()) return;
  // The connect reloads every card, so it waits until the sheet has set them all up.
  QTimer::singleShot(0, this, [this] { ConnectFromText(); });
}

void SystemDlg::SetLamp(int id, int lamp) {
  auto* label = ControlAs<QLabel>(id);
  if (!label) return;
  QPixmap pixmap(16, 16);
  pixmap.fill(LampColour(lamp));
  label->setPixmap(pixmap);
  // The lamp value is kept as the label's "lamp" property, so what a lamp shows can be read back
  // from the widget.
  label->setProperty("lamp", lamp);
}

void SystemDlg::SetData() {
  admin::AdminChannel* session = Session();
  ServiceSettings& s = Values();
  QWidget* sheet = window();
  if (session) {
    if (sheet) sheet->setWindowTitle(ui::PlainText(ui::Str(kStrCaptionRemote).arg(ui::QText(session->Host()))));
    SetText(100, ui::Str(kStrConnectedTo).arg(ui::PlainText(ui::QText(session->Host()))));
  } else {
    // Locally the kWindowsNt flag is taken from the running system, so the button pair shown
    // matches it; remotely the flag stays as it was loaded.
    s.Flags = DetectWindowsNt() ? (s.Flags | flags::kWindowsNt) : (s.Flags & ~flags::kWindowsNt);
    if (sheet) sheet->setWindowTitle(ui::Str(kStrCaptionLocal));
    SetText(100, ui::Str(kStrLocalSystem));
  }
  Enable({120}, session != nullptr);
  const bool nt = (s.Flags & flags::kWindowsNt) != 0;
  Show({305, 302, 303}, !nt);
  Show({402, 403}, nt);
  // These are off remotely at this point; SetStateView enables them from the state view when the
  // state it reads differs from shown_.
  Enable({302, 303, 402, 403}, session == nullptr);
  SetChecked(305, s.Autostart);

  auto* ip = ControlAs<QComboBox>(270);
  ip->clear();
  // Empty parts are skipped, so "a;;b" gives two entries.
  for (const QString& a : ui::QText(State().host.addresses).split(QLatin1Char(';'), Qt::SkipEmptyParts))
    ip->addItem(ui::PlainText(a));
  SetChecked(200, (s.Flags & flags::kErrorMail) != 0);
  SetText(210, ui::QText(s.AdminAddress));
  SetText(220, ui::QText(s.MailServer));
  SetText(240, ui::QText(s.HostName));
  SetText(230, QString::number(s.Port));
  EnableMail();
  const bool special = (s.Flags & flags::kSpecialIp) != 0;
  SetChecked(special ? 260 : 250, true);
  const int found = ip->findText(ui::QText(s.UseSpecialIP));
  // A stored address that is not among this host's adapters is appended so that it still shows;
  // with addresses "a;b" and UseSpecialIP "c", the list holds a, b, c and c is current. An empty
  // value selects nothing.
  if (found < 0 && !s.UseSpecialIP.empty()) ip->addItem(ui::PlainText(s.UseSpecialIP));
  ip->setCurrentIndex(found >= 0 ? found : (s.UseSpecialIP.empty() ? -1 : ip->count() - 1));
  SetChecked(280, (s.Flags & flags::kDenyTelnet) != 0);
  Enable({270}, special);
  SetStateView();
  // The dirty state is cleared only after every control is set, so the load itself does not leave
  // the card marked as changed.
  StoreDirty(false);
}

void SystemDlg::EnableMail() { Enable({210, 211, 220, 221}, Checked(200)); }

void SystemDlg::SetStateView() {
  // The state starts as shown_, so a reply that cannot be parsed changes nothing.
  int state = shown_;
  if (admin::AdminChannel* session = Session()) {
    auto reply = session->Exchange("GETSTREAM STATE", ReplyKind::kLine);
    // When the session is lost the view stays as it was and shown_ keeps its value.
    if (!reply) return;
    state = ParseStateReply(*reply, shown_);
  } else {
    state = Hooks().controlService(serviceop::kQuery);
    // Any negative result from the query is folded to -1.
    if (state < 0) state = -1;
  }
  // shown_ starts at 0, so the first state read that differs from 0 draws the view.
  if (state == shown_) return;
  // A state without a view leaves the controls as they were, but shown_ still takes the new value.
  if (auto view = StateViewOf(state)) {
    SetText(301, ui::Str(view->textId));
    SetLamp(304, view->lamp304);
    SetLamp(306, view->lamp306);
    SetChecked(StartId(), view->startChecked);
    SetChecked(StopId(), view->stopChecked);
    Enable({StartId(), StopId()}, view->enabled);
  }
  shown_ = state;
}

void SystemDlg::EvTimer() {
  // In remote mode the state is read again only by SetData and StartStop.
  if (!Session()) SetStateView();
}

void SystemDlg::EvCommand(int id, ui::Notify notify) {
  switch (id) {
    case 110:
      if (notify == ui::Notify::kClick) Connect();
      return;
    case 120:
      if (notify == ui::Notify::kClick) Disconnect();
      return;
    case 200:
      EnableMail();
      Changed();
      return;
    case 210: case 220: case 230: case 240:
      if (notify == ui::Notify::kChange) Changed();
      return;
    case 250: case 260: case 280:
      if (notify != ui::Notify::kClick) return;
      // Any of these clicks recomputes from 260 whether the adapter list can be used.
      Enable({270}, Checked(260));
      Changed();
      if (Sheet()) Sheet()->RequestRestart();
      return;
    case 270:
      Changed();
      if (Sheet()) Sheet()->RequestRestart();
      return;
    case 302: case 303: case 402: case 403:
      if (notify == ui::Notify::kClick) StartStop();
      return;
    case 305:
      // Autostart goes into Values at once instead of waiting for SaveData.
      Values().Autostart = Checked(305);
      Changed();
      return;
    default: AppletCard::EvCommand(id, notify);
  }
}

void SystemDlg::ConnectFromText() {
  const std::string& text = Sheet()->ConnectionText();
  std::string parts[3];
  size_t start = 0;
  // Splits at most three ';'-separated parts, each cut to 127 characters. "h;u;p;x" gives host
  // "h", login "u" and password "p", and everything after the third ';' is dropped.
  for (int i = 0; i < 3; ++i) {
    const size_t cut = text.find(';', start);
    parts[i] = text.substr(start, cut == std::string::npos ? std::string::npos : cut - start).substr(0, 127);
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  const std::string& host = parts[0];
  std::string login = parts[1], password = parts[2];
  // Without a login there is no automatic connection.
  if (login.empty()) return;
  int port = RemotePortSetting();
  // Without a password the connect dialog opens with the host, the login and the port from the
  // settings filled in; Cancel stops here.
  if (password.empty()) {
    admin::ConnectFields fields{host, login, "", "", std::to_string(port)};
    admin::TConnectDlg dialog(this, fields);
    if (ui::Services().RunDialog(dialog) != ui::kIdOk) return;
    login = fields.login;
    password = fields.password;
    port = admin::PortNumber(fields.port);
  }
  ConnectResult result;
  {
    ui::WaitCursor wait;
    result = Hooks().connect(host, port, login, password);
  }
  // On success the new socket replaces any old one and the sheet reloads every card; on failure
  // the box names the host and the reason, and the socket is cleared.
  if (result.channel) {
    admin::SetAdminSocket(std::move(result.channel));
    Sheet()->SetData();
  } else {
    ui::Services().MessageBox(kStrConnectFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::PlainText(host), ui::Str(result.errorId)});
    admin::SetAdminSocket(nullptr);
  }
}

void SystemDlg::Connect() {
  // The dialog works on a copy, and the copy replaces the settings only below.
  ServiceSettings remote = *Settings();
  admin::ConnectFields fields{remote.RemoteServer, remote.RemoteLogin, remote.RemotePass, remote.RemotePass,
                              std::to_string(RemotePortSetting())};
  admin::TConnectDlg dialog(this, fields);
  if (ui::Services().RunDialog(dialog) != ui::kIdOk) return;
  remote.RemoteLogin = fields.login;
  ui::WaitCursor wait;
  // The old session is dropped before the new attempt, so a failed attempt leaves the sheet
  // disconnected.
  admin::SetAdminSocket(nullptr);
  const int port = admin::PortNumber(fields.port);
  ConnectResult result = Hooks().connect(fields.host, port, fields.login, fields.password);
  // The server, the remembered password and the port change only on success, but the login typed
  // in is kept even when the connection fails.
  int storedPort = RemotePortSetting();
  if (result.channel) {
    remote.RemoteServer = fields.host;
    remote.RemotePass = fields.remembered;
    storedPort = port;
  }
  // The remote connection is kept beside this machine's settings, whatever the sheet shows.
  ReplaceSettings(remote);
  Values().RemoteServer = remote.RemoteServer;
  Values().RemoteLogin = remote.RemoteLogin;
  Values().RemotePass = remote.RemotePass;
  WriteRemoteConnection(remote, storedPort);
  if (result.channel) {
    admin::SetAdminSocket(std::move(result.channel));
  } else {
    ui::Services().MessageBox(kStrConnectFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                              {ui::PlainText(fields.host), ui::Str(result.errorId)});
    admin::SetAdminSocket(nullptr);
  }
  // The sheet reloads in both cases, so its cards show either the new session or this machine.
  if (Sheet()) Sheet()->SetData();
}

void SystemDlg::Disconnect() {
  admin::SetAdminSocket(nullptr);
  if (Sheet()) Sheet()->SetData();
}

void SystemDlg::StartStop() {
  ui::WaitCursor wait;
  admin::AdminChannel* session = Session();
  const char* request = nullptr;
  int operation = 0;
  // A request goes out only when the checked button fits the state last shown (start from 1 or 7,
  // stop from 4); otherwise the state is only refreshed.
  if (Checked(StartId()) && (shown_ == 1 || shown_ == 7)) {
    request = "PUTSTREAM START";
    operation = serviceop::kStart;
  } else if (Checked(StopId()) && shown_ == 4) {
    request = "PUTSTREAM STOP";
    operation = serviceop::kStop;
  }
  if (request) {
    if (session) {
      // If the session is lost there is no refresh.
      if (!session->Exchange(request, ReplyKind::kPiece)) return;
    } else {
      Hooks().controlService(operation);
    }
  }
  // The state is read again so the lamps and buttons follow the request just sent.
  SetStateView();
}

bool SystemDlg::SaveData() {
  ServiceSettings& s = Values();
  // A port that SavedPort refuses stops the save before any field is written, and false tells the
  // caller the card was not saved.
  const auto port = SavedPort(S(Text(230)));
  if (!port) {
    ui::Services().MessageBox(kStrPortRefused, kStrError, ui::kMbOk | ui::kMbIconExclamation);
    return false;
  }
  if (Checked(200)) s.Flags |= flags::kErrorMail;
  s.AdminAddress = S(Text(210));
  s.MailServer = S(Text(220));
  s.HostName = S(Text(240));
  s.Port = static_cast<uint32_t>(*port);
  if (Checked(260)) s.Flags |= flags::kSpecialIp;
  // Whatever text the adapter list shows is stored, cut to 45 characters, even when Any adapter is
  // chosen.
  s.UseSpecialIP = S(Text(270)).substr(0, 45);
  if (Checked(280)) s.Flags |= flags::kDenyTelnet;
  // Where DetectWindowsNt holds, the Autostart box is hidden, so Autostart is not read from it
  // here.
  if (!DetectWindowsNt()) s.Autostart = Checked(305);
  // The dirty state is cleared only after every value is in Values().
  StoreDirty(false);
  return true;
}

}  // namespace bvk::applet
