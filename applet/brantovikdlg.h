#pragma once
// The applet's property sheet: six cards over the service's settings, feeds and users, in local
// mode on this machine's files or in remote mode through the administration session. Remote
// mode means the session is open, and nothing else decides it. Every load and save fixes its
// mode when it starts: a session that ends during one stops it, nothing of this machine is
// written, and every card loads the local data again. After a local save a running service is
// reloaded (when something changed) or restarted (when the System card asked for it).
#include <string>

#include "applet/indexdialog.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

class AppletCard;

constexpr long kSheetStyle = 0x312;

class BrantovikDlg : public TIndexDialog {
 public:
  // connection: host name, login and password joined by ";", or null.
  BrantovikDlg(QWidget* parent, const char* connection);
  ~BrantovikDlg() override;

  // Adds the six cards in their order.
  void AddCards();

  bool SaveData() override;
  void SetData() override;
  void CmOk() override;
  void done(int result) override;

  const std::string& ConnectionText() const { return connection_; }
  void RequestRestart() { restart_ = true; }
  bool RestartRequested() const { return restart_; }
  // The session of the load or save under way (it may have ended meanwhile), else the open one.
  admin::AdminChannel* Channel() const;
  QWidget* UsersCard() const { return usersCard_; }
  void SetUsersCard(QWidget* card) { usersCard_ = card; }

 protected:
  void SetupWindow() override;
  bool CanClose() override;

 private:
  class Operation;
  void LoadLocal();
  bool LoadRemote(admin::AdminChannel& channel);
  bool Save(bool dirty);
  void ServiceAfterSave(bool dirty);

  std::string connection_;
  bool restart_ = false;
  bool dirtyAtOk_ = false;
  bool inOperation_ = false;
  admin::AdminChannel* operationChannel_ = nullptr;
  QWidget* usersCard_ = nullptr;
};

// Ends a session whose reply was there but not whole, with the one warning of a lost session.
void EndIncompleteSession(admin::AdminChannel& channel);

}  // namespace bvk::applet
