#pragma once
// The applet's property sheet: six cards over the service's settings, feeds and users, in local
// mode on this machine's files or in remote mode through the administration session. Remote
// mode means the session is open, and nothing else decides it. Every load and save fixes its
// mode when it starts: a session that ends during one stops it, nothing of this machine is
// written, and every card loads the local data again. The same holds for a session that ends
// during a card's command (a failed exchange, a remote Stop): once the command has run, caption,
// System card and every card show this machine's data again, with nothing marked changed; a save
// never starts while the cards hold the data of an ended session. After a local save a running
// service is reloaded (when something changed) or restarted (when the System card asked for it).
#include <QPointer>

#include <string>
#include <vector>

#include "applet/fileaccess.h"
#include "applet/indexdialog.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

class AppletCard;

constexpr long kSheetStyle = 0x312;
constexpr int kIdConnect = 110;  // on the System card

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

  // One command of a card, for its life: when the outermost ends and the session the cards were
  // loaded from has ended meanwhile, every card loads this machine's data again.
  class Command {
   public:
    explicit Command(BrantovikDlg& d) : d_(d) { ++d_.commands_; }
    ~Command() {
      if (--d_.commands_ == 0) d_.ReturnToLocalIfEnded();
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

   private:
    BrantovikDlg& d_;
  };
  // Local mode for a user who cannot read or change the service's files: the controls are
  // disabled (those of the settings emptied when the settings cannot be read), but for OK,
  // Cancel, Help and Connect, and a save writes nothing.
  bool ReadOnly() const { return readOnly_; }
  // True when the cards hold the data of a session that has ended; they then load this
  // machine's data again (outside a load or save, which see to it themselves).
  bool ReturnToLocalIfEnded();

 protected:
  void SetupWindow() override;
  bool CanClose() override;

 private:
  class Operation;
  void LoadLocal();
  bool LoadRemote(admin::AdminChannel& channel);
  bool Save(bool dirty);
  void ServiceAfterSave(bool dirty);
  void ShowReadOnly(bool on);

  std::string connection_;
  bool restart_ = false;
  bool dirtyAtOk_ = false;
  bool inOperation_ = false;
  bool remoteLoaded_ = false;  // the cards hold the data of a remote load
  int commands_ = 0;
  ServiceFileAccess access_;
  bool readOnly_ = false;
  std::vector<QPointer<QWidget>> readOnlyDisabled_;
  admin::AdminChannel* operationChannel_ = nullptr;
  QWidget* usersCard_ = nullptr;
};

// Ends a session whose reply was there but not whole, with the one warning of a lost session.
void EndIncompleteSession(admin::AdminChannel& channel);

}  // namespace bvk::applet
