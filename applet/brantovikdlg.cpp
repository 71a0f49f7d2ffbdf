/*
 * Runs the applet's property sheet through its loads and saves in local or remote mode. SetData
 * and Save each hold an Operation that pins the channel for their whole length, so every card
 * asking Channel() sees the same session; when that session is found closed afterwards, all cards
 * are loaded again from this machine's data. Command guards and ReturnToLocalIfEnded catch
 * sessions that end between operations. ShowReadOnly disables, and remembers, the controls of a
 * user without file access. After a local save the service is reloaded or restarted through the
 * control hook.
 */
#include "applet/brantovikdlg.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "admindlg/adminchannel.h"
#include "admindlg/adminstrings.h"
#include "admindlg/rasentries.h"
#include "applet/appletcard.h"
#include "applet/appletstate.h"
#include "applet/appletstrings.h"
#include "applet/feedsdlg.h"
#include "applet/fileaccess.h"
#include "applet/infodlg.h"
#include "applet/logdlg.h"
#include "applet/optionsdlg.h"
#include "applet/systemdlg.h"
#include "applet/usersdlg.h"
#include "common/adminrecords.h"
#include "common/hostinfo.h"
#include "common/oldrecords.h"
#include "common/servicecontrol.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "uikit/controls.h"
#include "uikit/plaintext.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

using admin::AdminChannel;
using admin::ReplyKind;

constexpr int kSheetRows = 2;
constexpr int kSheetTabWidth = 100;
// The state the service-control hook reports for a running service.
constexpr int kServiceRunning = 4;

// Fixes the session of a load or save for its life.
class BrantovikDlg::Operation {
 public:
  // Operations nest: each keeps the outer flag and channel and its destructor puts them back, so
  // an inner Operation with null leaves the outer channel in place once it ends.
  Operation(BrantovikDlg& d, AdminChannel* channel)
      : d_(d), outer_(d.inOperation_), previous_(d.operationChannel_) {
    d_.inOperation_ = true;
    d_.operationChannel_ = channel;
  }
  ~Operation() {
    d_.inOperation_ = outer_;
    d_.operationChannel_ = previous_;
  }
  // Lost only when there was a channel and it has closed; a local operation is never lost.
  bool Lost() const { return d_.operationChannel_ && !d_.operationChannel_->IsOpen(); }

 private:
  BrantovikDlg& d_;
  bool outer_;
  AdminChannel* previous_;
};

void EndIncompleteSession(AdminChannel& channel) {
  // Disconnect comes first, so the session is already closed while the warning is shown.
  channel.Disconnect();
  admin::AddAdminStrings();
  ui::Services().MessageText(ui::Str(admin::kStrConnectionBroken) + QLatin1Char('\n') + ui::Str(admin::kStrNowLocal),
                             ui::Str(admin::kStrError), ui::kMbOk | ui::kMbIconExclamation);
}

BrantovikDlg::BrantovikDlg(QWidget* parent, const char* connection)
    : TIndexDialog(parent, kSheetRows, kSheetStyle, kSheetTabWidth), connection_(connection ? connection : "") {
  setWindowTitle("BRANTOVIK NNTP-Server");
  setObjectName("BRANTOVIK");
}

BrantovikDlg::~BrantovikDlg() = default;

void BrantovikDlg::AddCards() {
  Add(ui::Str(kStrTabFirst + 0), new SystemDlg, true);
  Add(ui::Str(kStrTabFirst + 1), new FeedsDlg, true);
  Add(ui::Str(kStrTabFirst + 2), new UsersDlg, true);
  Add(ui::Str(kStrTabFirst + 3), new OptionsDlg, true);
  Add(ui::Str(kStrTabFirst + 4), new LogDlg, true);
  Add(ui::Str(kStrTabFirst + 5), new InfoDlg, true);
}

AdminChannel* BrantovikDlg::Channel() const {
  return inOperation_ ? operationChannel_ : admin::AdminSocket();
}

void BrantovikDlg::LoadLocal() {
  ReadParameters();
  AppletState& state = State();
  state.settings = *Settings();
  // A kRemote flag read from the parameters is cleared, and the empty version marks the host info
  // as local.
  state.settings.Flags &= ~flags::kRemote;
  state.host.description = state.settings.WinsockDescription;
  state.host.status = state.settings.WinsockStatus;
  state.host.addresses = state.settings.LocalAddresses;
  state.host.version.clear();
}

// Both replies must come whole: a remote sheet never shows this machine's values as the
// service's, so a later Apply cannot send them.
bool BrantovikDlg::LoadRemote(AdminChannel& channel) {
  auto settingsLine = channel.Exchange("GETSTREAM NNTP", ReplyKind::kSettings);
  // No reply means the exchange failed; SetData counts that as a lost session and loads local
  // data.
  if (!settingsLine) return false;
  ServiceSettings remote = *Settings();
  // The field count is checked before parsing, so a short reply ends the session instead of being
  // parsed in part.
  if (SplitRecordLine(*settingsLine).size() < kSettingsLineFields || !ParseSettingsLine(*settingsLine, remote)) {
    EndIncompleteSession(channel);
    return false;
  }
  auto systemLine = channel.Exchange("GETSTREAM SYSTEM", ReplyKind::kLine);
  if (!systemLine) return false;
  SystemRecord system;
  if (!ParseSystemLine(*systemLine, system)) {
    EndIncompleteSession(channel);
    return false;
  }
  // The state changes only after both replies parsed, so a failed load leaves the earlier settings
  // and host info.
  AppletState& state = State();
  state.settings = remote;
  state.settings.Flags |= flags::kRemote;
  state.host.addresses = system.localAddresses;
  state.host.version = system.version;
  return true;
}

void BrantovikDlg::SetupWindow() {
  ReadHostInfo();
  ReadParameters();
  ConvertConfigFiles();
  AppletState& state = State();
  state.host = {};
  LoadLocal();
  state.helpPath = JoinPath(state.settings.InstallPath, "brantovik.hlp");
  admin::LoadRasEntryList(state.rasEntries, nullptr);
  // This user's access to the parameter hive and to the feeds and users files; any gap switches
  // the sheet to read-only below.
  access_ = CheckServiceFileAccess(HivePath(Hive::kLocalMachine), {FeedsFilePath(), UsersFilePath()});
  TIndexDialog::SetupWindow();
  setWindowIcon(QIcon::fromTheme("network-server"));
  SetDirty(false);
  restart_ = false;
  if (access_.Any()) {
    ShowReadOnly(true);
    ui::Services().MessageText(ui::QText(DescribeFileAccess(access_, CurrentUserName())),
                               QStringLiteral("BRANTOVIK NNTP-Server"), ui::kMbOk | ui::kMbIconExclamation);
  }
}

namespace {

// Takes the value out of a control, so that a setting this user cannot read is not shown as
// its default.
void Blank(QWidget* w) {
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->clear();
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    combo->setCurrentIndex(-1);
    if (combo->isEditable()) combo->setEditText(QString());
  } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable()) {
    QButtonGroup* group = button->group();
    const bool exclusive = group && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    // An exclusive group or an auto-exclusive button refuses to uncheck its checked button, so
    // both are switched off for the uncheck and restored after it.
    if (exclusive) group->setExclusive(false);
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(autoExclusive);
    if (exclusive) group->setExclusive(true);
  }
}

}  // namespace

void BrantovikDlg::ShowReadOnly(bool on) {
  // Only the controls an earlier call disabled are enabled again, so a control a card disabled
  // itself stays disabled.
  for (const QPointer<QWidget>& w : readOnlyDisabled_) {
    if (w) w->setEnabled(true);
  }
  readOnlyDisabled_.clear();
  readOnly_ = on;
  if (!on || !Strip()) return;
  LoadGuard guard(*this);
  for (int i = 0; i < Strip()->Count(); ++i) {
    TIndexCard* card = Strip()->Card(i);
    if (!card) continue;
    // The System, Options and Event-Log cards show the settings.
    const bool blank = access_.settingsUnreadable && (i == 0 || i == 3 || i == 4);
    for (QWidget* w : card->findChildren<QWidget*>()) {
      const int id = ui::ControlId(w);
      if (id == 0 || qobject_cast<QLabel*>(w)) continue;
      // The sheet can still be closed, and Connect opens the service's own data.
      if (id == ui::kIdOk || id == ui::kIdCancel || id == ui::kIdHelp || (i == 0 && id == kIdConnect)) continue;
      if (blank) Blank(w);
      // Only controls enabled now are recorded, which lets the next call restore exactly these.
      if (w->isEnabled()) {
        w->setEnabled(false);
        readOnlyDisabled_.emplace_back(w);
      }
    }
  }
}

void BrantovikDlg::SetData() {
  ui::WaitCursor wait;
  AdminChannel* channel = admin::AdminSocket();
  bool lost = false;
  // Read-only is lifted so the cards load into enabled controls; it is set again at the end only
  // when the load was not remote.
  ShowReadOnly(false);
  {
    Operation operation(*this, channel);
    // A failed remote load counts as lost, and its data never reaches the cards.
    if (channel && !LoadRemote(*channel)) {
      lost = true;
    } else {
      if (!channel) LoadLocal();
      admin::LoadRasEntryList(State().rasEntries, channel);
      TIndexDialog::SetData();
      // True when the session closed while some card loaded, for example on a failed exchange;
      // cards loaded before then hold remote data and are replaced below.
      lost = operation.Lost();
    }
  }
  if (lost) {
    // Nothing received from the ended session stays in a card.
    Operation operation(*this, nullptr);
    LoadLocal();
    admin::LoadRasEntryList(State().rasEntries, nullptr);
    TIndexDialog::SetData();
  }
  // The socket must still be the channel loaded from; a session replaced or closed during the load
  // does not count as remote.
  remoteLoaded_ = channel && !lost && admin::AdminSocket() == channel;
  SetDirty(false);
  restart_ = false;
  if (!remoteLoaded_ && access_.Any()) ShowReadOnly(true);
}

bool BrantovikDlg::ReturnToLocalIfEnded() {
  // Nothing to do inside an operation, which handles this itself, after a local load, or while the
  // session is still open.
  if (inOperation_ || !remoteLoaded_ || admin::AdminSocket()) return false;
  SetData();
  return true;
}

bool BrantovikDlg::Save(bool dirty) {
  // The cards of an ended session are never saved here: they show this machine's data first.
  if (ReturnToLocalIfEnded()) return false;
  ui::WaitCursor wait;
  AdminChannel* channel = admin::AdminSocket();
  bool saved = false;
  bool lost = false;
  {
    Operation operation(*this, channel);
    AppletState& state = State();
    // Returns from inside the block, so the Operation is undone on the way out; a read-only local
    // sheet reports success so OK can still close it.
    if (!channel && readOnly_) return true;  // nothing here could be changed
    // Flags start at zero, so only what the cards set while saving is kept, and the kRemote mark
    // from the load is dropped.
    state.settings.Flags = 0;
    // With no card strip there is nothing to save, which counts as success.
    saved = !Strip() || Strip()->SaveCardData();
    lost = operation.Lost();
    if (channel && saved && !lost) {
      auto fields = SettingsRequestFields(state.settings);
      // No fields means some setting holds a character that cannot go on the request line; nothing
      // is sent.
      if (!fields) {
        ui::Services().MessageBox(kStrUnsafeField, kStrError, ui::kMbOk | ui::kMbIconExclamation, {"NNTP"});
        saved = false;
      } else if (!channel->Exchange("PUTSTREAM NNTP " + *fields, ReplyKind::kPiece)) {
        lost = true;
      } else {
        // The remote server, login and password just saved go into this machine's key with the
        // port in use.
        WriteRemoteConnection(state.settings, RemotePortSetting());
      }
    }
  }
  if (lost) {
    // The cards are loaded again with local data, and the failed result keeps the sheet open.
    SetData();
    return false;
  }
  if (!saved) return false;
  if (!channel) {
    // A settings file it cannot read or parse is left for the admin to mend, and the sheet says so.
    if (!WriteParameters(State().settings)) {
      ui::Services().MessageBox(kStrLocalSaveFailed, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                                {QString::fromStdString(HivePath(Hive::kLocalMachine))});
      return false;
    }
    // Read back so this process's settings match the file before the service is told.
    ReadParameters();
    ServiceAfterSave(dirty);
  }
  return true;
}

void BrantovikDlg::ServiceAfterSave(bool dirty) {
  auto& control = Hooks().controlService;
  // A restart the System card asked for wins over a reload; either happens only when the query
  // finds the service running.
  if (restart_) {
    if (control(serviceop::kQuery) == kServiceRunning) {
      control(serviceop::kStop);
      control(serviceop::kStart);
    }
  } else if (dirty && control(serviceop::kQuery) == kServiceRunning) {
    control(serviceop::kReload);
  }
}

// During CmOk dirtyAtOk_ holds the mark read as OK was pressed; it is reset afterwards, so any
// other save goes by IsDirty alone.
bool BrantovikDlg::SaveData() { return Save(IsDirty() || dirtyAtOk_); }

void BrantovikDlg::CmOk() {
  dirtyAtOk_ = IsDirty();
  const bool saved = SaveData();
  dirtyAtOk_ = false;
  // The sheet closes only after a successful save; otherwise it stays open.
  if (saved) QDialog::accept();
}

bool BrantovikDlg::CanClose() {
  // A failed save keeps the sheet open; a sheet that may close drops the session first.
  if (!SaveData()) return false;
  remoteLoaded_ = false;
  admin::SetAdminSocket(nullptr);
  return true;
}

void BrantovikDlg::done(int result) {
  // Every sheet ends its session when it closes, however it closes.
  remoteLoaded_ = false;
  if (admin::AdminSocket()) admin::SetAdminSocket(nullptr);
  TIndexDialog::done(result);
}

}  // namespace bvk::applet
