#pragma once
// The frame of a tray icon test under Qt: the test's own Xvfb, started before the QApplication
// and set up so that icons dock through XEmbed (a tray host of the test's own takes them), and
// the wait for the icon to dock. Header only: the tests bring Qt, this library does not.
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>

#include <cstdlib>

#include "testing/x11/trayhost.h"
#include "testing/x11/xvfb.h"

namespace bvk::testing {

// The server RunTrayTest started; its Display() is empty (and Why() says why) when none runs.
inline Xvfb*& TrayServer() {
  static Xvfb* server = nullptr;
  return server;
}

// Opens a test slot: skips it without a display, else starts a tray host named `host` and waits
// until Qt sees the tray. A macro, as the skip and the check return from the slot.
#define BVK_TRAY_HOST_OR_SKIP(host)                                                   \
  const bvk::testing::Xvfb& trayServer = *bvk::testing::TrayServer();                 \
  if (trayServer.Display().empty()) QSKIP(trayServer.Why().c_str());                  \
  bvk::testing::TrayHost host(trayServer.Display());                                   \
  QVERIFY2(host.Ok(), "the tray host could not take the tray selection");             \
  QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable())

// main() of a tray test: runs the slots of `Test` on a display of its own.
template <class Test>
int RunTrayTest(int argc, char** argv) {
  Xvfb server;
  TrayServer() = &server;
  if (!server.Display().empty()) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The icon docks through XEmbed only without a StatusNotifier host on D-Bus.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  Test test;
  return QTest::qExec(&test, argc, argv);
}

// The icon's window once it has docked, 0 when none docks within five seconds. Qt may dock a
// first window that it replaces at once: the icon is the last one docked after a pause.
inline xcb_window_t DockedIcon(const TrayHost& host) {
  if (!QTest::qWaitFor([&host] { return !host.Docked().empty(); }, 5000)) return 0;
  QTest::qWait(300);
  return host.Docked().back();
}

}  // namespace bvk::testing
