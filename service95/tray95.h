#pragma once
// The notification-area icon of the single-threaded host: the idle or busy icon, the tip text,
// and the menu with Properties and Stop; a double click is Properties. On X the icon waits for
// a tray that comes up later; without X (no desktop, offscreen) and no tray there is no icon,
// and the host runs the same.
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace bvk {

constexpr const char* kTrayTip = "BRANTOVIK NNTP-Server for Windows 95";
constexpr const char* kPropertiesText = "&Properties";
constexpr const char* kStopText = "&Stop NNTP server";

// Fills the menu with its two commands.
void BuildTrayMenu(QMenu& menu, std::function<void()> properties, std::function<void()> stop);
// The idle and the busy icon.
QIcon TrayIcon(bool busy);

class Tray95 {
 public:
  Tray95(std::function<void()> properties, std::function<void()> stop);
  bool Shown() const { return icon_ != nullptr; }
  void SetBusy(bool busy);
  QMenu& Menu() { return menu_; }

 private:
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool busy_ = false;
};

}  // namespace bvk
