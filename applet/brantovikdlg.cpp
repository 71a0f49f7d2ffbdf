#include "applet/brantovikdlg.h"

#include "admindlg/adminchannel.h"
#include "admindlg/adminstrings.h"
#include "admindlg/rasentries.h"
#include "applet/appletcard.h"
#include "applet/appletstate.h"
#include "applet/appletstrings.h"
#include "applet/feedsdlg.h"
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
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

using admin::AdminChannel;
using admin::ReplyKind;

constexpr int kSheetRows = 2;
constexpr int kSheetTabWidth = 100;
constexpr int kServiceRunning = 4;

// Fixes the session of a load or save for its life.
class BrantovikDlg::Operation {
 public:
  Operation(BrantovikDlg& d, AdminChannel* channel)
      : d_(d), outer_(d.inOperation_), previous_(d.operationChannel_) {
    d_.inOperation_ = true;
    d_.operationChannel_ = channel;
  }
  ~Operation() {
    d_.inOperation_ = outer_;
    d_.operationChannel_ = previous_;
  }
  bool Lost() const { return d_.operationChannel_ && !d_.operationChannel_->IsOpen(); }

 private:
  BrantovikDlg& d_;
  bool outer_;
  AdminChannel* previous_;
};

void EndIncompleteSession(AdminChannel& channel) {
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
  if (!settingsLine) return false;
  ServiceSettings remote = *Settings();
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
  TIndexDialog::SetupWindow();
  setWindowIcon(QIcon::fromTheme("network-server"));
  SetDirty(false);
  restart_ = false;
}

void BrantovikDlg::SetData() {
  ui::WaitCursor wait;
  AdminChannel* channel = admin::AdminSocket();
  bool lost = false;
  {
    Operation operation(*this, channel);
    if (channel && !LoadRemote(*channel)) {
      lost = true;
    } else {
      if (!channel) LoadLocal();
      admin::LoadRasEntryList(State().rasEntries, channel);
      TIndexDialog::SetData();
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
  remoteLoaded_ = channel && !lost && admin::AdminSocket() == channel;
  SetDirty(false);
  restart_ = false;
}

bool BrantovikDlg::ReturnToLocalIfEnded() {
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
    state.settings.Flags = 0;
    saved = !Strip() || Strip()->SaveCardData();
    lost = operation.Lost();
    if (channel && saved && !lost) {
      auto fields = SettingsRequestFields(state.settings);
      if (!fields) {
        ui::Services().MessageBox(kStrUnsafeField, kStrError, ui::kMbOk | ui::kMbIconExclamation, {"NNTP"});
        saved = false;
      } else if (!channel->Exchange("PUTSTREAM NNTP " + *fields, ReplyKind::kPiece)) {
        lost = true;
      } else {
        WriteRemoteConnection(state.settings, RemotePortSetting());
      }
    }
  }
  if (lost) {
    SetData();
    return false;
  }
  if (!saved) return false;
  if (!channel) {
    WriteParameters(State().settings);
    ReadParameters();
    ServiceAfterSave(dirty);
  }
  return true;
}

void BrantovikDlg::ServiceAfterSave(bool dirty) {
  auto& control = Hooks().controlService;
  if (restart_) {
    if (control(serviceop::kQuery) == kServiceRunning) {
      control(serviceop::kStop);
      control(serviceop::kStart);
    }
  } else if (dirty && control(serviceop::kQuery) == kServiceRunning) {
    control(serviceop::kReload);
  }
}

bool BrantovikDlg::SaveData() { return Save(IsDirty() || dirtyAtOk_); }

void BrantovikDlg::CmOk() {
  dirtyAtOk_ = IsDirty();
  const bool saved = SaveData();
  dirtyAtOk_ = false;
  if (saved) QDialog::accept();
}

bool BrantovikDlg::CanClose() {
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
