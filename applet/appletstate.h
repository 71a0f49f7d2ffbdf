#pragma once
// The applet's state for one loaded library: the settings the sheet edits (this machine's, or
// the remote service's while a session is open), the description of the host whose service is
// administered, the help file path and the dial-up entry list; and the seams that tests replace:
// service control, the session's connect and the pick-list menus.
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "common/settings.h"
#include "common/userrecord.h"

class QWidget;

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

struct ServiceHostInfo {
  std::string description;  // 128
  std::string status;       // 81
  std::string addresses;    // 2048, dotted, ";"-joined
  std::string version;      // 32; empty in local mode
};

struct AppletState {
  ServiceSettings settings;
  ServiceHostInfo host;
  std::string helpPath;
  std::string rasEntries;
  std::string chosenViewer;  // the log viewer chosen in this run (applet/logviewer.h); empty: none
};

AppletState& State();

struct ConnectResult {
  std::unique_ptr<admin::AdminChannel> channel;  // null on failure
  int errorId = 0;
};

struct AppletHooks {
  // ControlNewsService: a state (4 running) or -1.
  std::function<int(int operation)> controlService;
  std::function<ConnectResult(const std::string& host, int port, const std::string& login,
                              const std::string& password)>
      connect;
  // The record editors (applet/editors/editors.h); true on OK.
  std::function<bool(QWidget* parent, FeedRecord& record)> editFeed;
  std::function<bool(QWidget* parent, FeedRecord& record)> editClientEntry;
  std::function<bool(QWidget* parent, FeedRecord& record)> editImportFeed;
  // `all`: the card's users and groups; a group's member changes reach the users it names there,
  // which then carry the change mark.
  std::function<bool(QWidget* parent, UserRecord& record, std::vector<UserRecord>& all)> editUser;
  std::function<bool(QWidget* parent, std::vector<UserRecord>& users)> importUsers;
  // A pick-list popup menu at the cursor: the index chosen, -1 for none. Empty entries are
  // separators.
  std::function<int(const QStringList& entries)> pickMenu;
};

// The hooks in use; the real ones until a test sets others.
AppletHooks& Hooks();
void ResetHooks();

// The port a remote connection is made on: RemotePort of this machine's key, else Port.
int RemotePortSetting();
// RemoteServer, RemoteLogin and RemotePass of the settings, and RemotePort, into this machine's
// key. This machine's own Port is not touched.
void WriteRemoteConnection(const ServiceSettings& settings, int port);

// The directory for copies of a remote service's files ($XDG_CACHE_HOME/brantovik/remote/<host>),
// made when missing; the host is made a plain file name.
std::string RemoteCacheDir(const std::string& host);

}  // namespace bvk::applet
