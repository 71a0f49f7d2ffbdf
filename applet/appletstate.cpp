/*
 * Holds the applet's process-wide state and hooks as function-local statics built on first use,
 * plus helpers for the remote port, the remote connection's registry values and a remote host's
 * cache directory. The real hooks lead to service control, the socket connect, the record editors
 * and a Qt popup menu; ResetHooks puts them all back after a test replaced some.
 */
#include "applet/appletstate.h"

#include <QCursor>
#include <QMenu>

#include <cstdlib>

#include "admindlg/adminchannel.h"
#include "applet/editors/editors.h"
#include "applet/editors/editorsextra.h"
#include "common/servicecontrol.h"
#include "common/settingvalues.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

AppletState& State() {
  static AppletState state;
  return state;
}

namespace {

AppletHooks RealHooks() {
  AppletHooks hooks;
  hooks.controlService = [](int operation) { return ControlNewsService(operation); };
  hooks.connect = [](const std::string& host, int port, const std::string& login, const std::string& password) {
    auto result = admin::SocketAdminChannel::Connect(host, port, login, password);
    return ConnectResult{std::move(result.channel), result.errorId};
  };
  // In remote mode new records take their defaults from the administered service's settings.
  auto context = [] {
    EditorContext c{ui::Services(), admin::AdminSocket()};
    if (c.channel) c.serviceFlags = State().settings.Flags;
    return c;
  };
  hooks.editFeed = [context](QWidget* parent, FeedRecord& record) {
    EditorContext c = context();
    return EditFeed(parent, record, c);
  };
  hooks.editClientEntry = [context](QWidget* parent, FeedRecord& record) {
    EditorContext c = context();
    return EditClientEntry(parent, record, c);
  };
  hooks.editImportFeed = [context](QWidget* parent, FeedRecord& record) {
    EditorContext c = context();
    return EditImportFeed(parent, record, c);
  };
  hooks.editUser = [context](QWidget* parent, UserRecord& record, std::vector<UserRecord>& all) {
    EditorContext c = context();
    return EditUserAndMembers(parent, record, all, c);
  };
  hooks.importUsers = [context](QWidget* parent, std::vector<UserRecord>& users) {
    EditorContext c = context();
    return ImportUsers(parent, users, c);
  };
  hooks.pickMenu = [](const QStringList& entries) {
    QMenu menu;
    QList<QAction*> actions;
    // Every entry gets an action, separators included, so an action's index matches its entry's:
    // with entries {"A", "", "B"} a click on B gives 2, and a dismissed menu, where exec returns
    // null, gives -1.
    for (const QString& e : entries) actions.push_back(e.isEmpty() ? menu.addSeparator() : menu.addAction(e));
    QAction* chosen = menu.exec(QCursor::pos());
    return chosen ? static_cast<int>(actions.indexOf(chosen)) : -1;
  };
  return hooks;
}

}  // namespace

AppletHooks& Hooks() {
  static AppletHooks hooks = RealHooks();
  return hooks;
}

void ResetHooks() { Hooks() = RealHooks(); }

int RemotePortSetting() {
  RegistryKey key;
  uint32_t port = 0;
  // A missing key or value, or a RemotePort of 0 or above 65535, falls back to this machine's
  // Port, and an out-of-range Port to 119.
  if (key.Open(Hive::kLocalMachine, kParametersKey) && key.QueryDword("RemotePort", port) && port >= 1 && port <= 65535)
    return static_cast<int>(port);
  port = Settings()->Port;
  return port >= 1 && port <= 65535 ? static_cast<int>(port) : 119;
}

void WriteRemoteConnection(const ServiceSettings& settings, int port) {
  KeyValues::List values = SettingValuesToStore(settings, true);
  // Port is dropped so this machine's own port keeps its value; the remote one is stored as
  // RemotePort.
  std::erase_if(values, [](const auto& v) { return v.first == "Port"; });
  values.emplace_back("RemotePort", DwordValue(static_cast<uint32_t>(port)));
  RegistryKey key;
  if (key.Create(Hive::kLocalMachine, kParametersKey)) key.SetValues(values);
}

std::string RemoteCacheDir(const std::string& host) {
  std::string name;
  for (unsigned char c : host) {
    // Slash, percent and control bytes become %XX in upper-case hex, so the host yields one file
    // name and an escape cannot be mistaken for host text: "a/b" gives "a%2Fb".
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789ABCDEF";
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    } else {
      name += static_cast<char>(c);
    }
  }
  // An empty name, "." or ".." would not name a directory of its own, so it is prefixed: ".."
  // becomes "%2E..".
  if (name.empty() || name == "." || name == "..") name = "%2E" + name;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An unset or empty XDG_CACHE_HOME falls back to $HOME/.cache, and to "/.cache" when HOME is
  // unset too.
  std::string base = cache && *cache ? std::string(cache) : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache";
  const std::string dir = JoinPath(JoinPath(JoinPath(base, "brantovik"), "remote"), name);
  MakeDirectories(dir);
  return dir;
}

}  // namespace bvk::applet
