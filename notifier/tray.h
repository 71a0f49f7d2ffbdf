#pragma once
// The tray icon behind an interface, so that the window's logic is tested without a tray: the
// real one is a QSystemTrayIcon with the idle (2000) and busy (3000) pictures and the menu of
// the commands 1126, 1127 and 1128.
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace bvk::tide {

class ITray {
 public:
  enum class Click { kDoubleClick, kTrigger, kContext };
  virtual ~ITray() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // The busy or the idle picture.
  virtual void SetBusy(bool busy) = 0;
  virtual bool Busy() const = 0;
  // The menu at the cursor; a chosen item goes to onCommand.
  virtual void ShowMenu() = 0;

  std::function<void(Click)> onActivated;
  std::function<void(int)> onCommand;
};

class QtTray : public ITray {
 public:
  QtTray();
  void Show() override { icon_.show(); }
  void Hide() override { icon_.hide(); }
  void SetBusy(bool busy) override;
  bool Busy() const override { return busy_; }
  void ShowMenu() override;
  QSystemTrayIcon& Icon() { return icon_; }
  QMenu& Menu() { return menu_; }

 private:
  QSystemTrayIcon icon_;
  QMenu menu_;
  QIcon idle_, busyIcon_;
  bool busy_ = false;
};

// The pictures of the program, drawn: 1000/2000 idle, 3000 busy.
QIcon TidewellIcon(bool busy);

}  // namespace bvk::tide
