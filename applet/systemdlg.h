#pragma once
// The System card (dialog 1010): the session's Connect and Disconnect, where the sheet works,
// the administrator mail, host name, NNTP port, listen adapter and Telnet option, and the
// service's state with its lamps and Start/Stop buttons. A change of adapter or Telnet option
// asks the sheet to restart the service instead of reloading it.
#include <QTimer>

#include "applet/appletcard.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

constexpr int kStateTimerId = 32001;

class SystemDlg : public AppletCard {
 public:
  SystemDlg();
  ~SystemDlg() override;

  bool SaveData() override;
  void SetData() override;
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  bool IsDirty() override { return Dirty(); }
  void EvCommand(int id, ui::Notify notify) override;

  void SetStateView();
  int StateShown() const { return shown_; }
  // The timer's tick: refreshes the state in local mode only.
  void EvTimer();

 protected:
  void SetupWindow() override;

 private:
  void ConnectFromText();
  void Connect();
  void Disconnect();
  void StartStop();
  void StoppedRemotely(admin::AdminChannel& session);
  void EnableMail();
  void SetLamp(int id, int lamp);

  QTimer timer_;
  int shown_ = 0;  // none yet
};

}  // namespace bvk::applet
