// The Windows 95 host's tray icon on a real X server with a small tray host, which may also come
// up after the icon was made: a double click is Properties, and a second double click while the
// control panel it started still runs starts no second one; a right click shows the menu with
// its two commands. Skipped, with the reason,
// only when Xvfb cannot start.
#include <sys/stat.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtTest/QtTest>

#include <cstdlib>

#include "service95/controlprogram.h"
#include "service95/tray95.h"
#include "testing/test_root.h"
#include "testing/x11/trayhost.h"
#include "testing/x11/traytest.h"

using namespace bvk;

class Tray95Test : public QObject {
  Q_OBJECT

 private slots:
  // The tray comes up after the program, as at a login: the icon docks then.
  void theIconDocksInATrayThatComesLater() {
    const bvk::testing::Xvfb& server = *bvk::testing::TrayServer();
    if (server.Display().empty()) QSKIP(server.Why().c_str());
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    Tray95 tray([] {}, [] {});
    bvk::testing::TrayHost host(server.Display());
    QVERIFY2(host.Ok(), "the tray host could not take the tray selection");
    QVERIFY(tray.Shown());
    QVERIFY(bvk::testing::DockedIcon(host) != 0);
  }

  void doubleClicksOpenOneControlPanel() {
    BVK_TRAY_HOST_OR_SKIP(host);
    bvk::testing::TestRoot root;
    root.WriteFile("/bvkctl", "#!/bin/sh\n");
    ::chmod((root.Path() + "/bvkctl").c_str(), 0755);
    int starts = 0;
    ControlProgram control(root.Path(), {[&](const std::string&, std::shared_ptr<std::atomic<bool>>) {
                                           ++starts;
                                           return pid_t(4242);  // runs until the test ends
                                         },
                                         [](const std::string&) {}, [](pid_t) {}, nullptr});
    int stops = 0;
    Tray95 tray([&control] { control.Show(); }, [&stops] { ++stops; });
    QVERIFY(tray.Shown());
    const xcb_window_t icon = bvk::testing::DockedIcon(host);
    QVERIFY(icon != 0);

    host.Click(icon, 1, 2);
    QTRY_COMPARE(starts, 1);
    host.Click(icon, 1, 2);
    QTest::qWait(300);
    QCOMPARE(starts, 1);

    host.Click(icon, 3);
    QTRY_VERIFY(tray.Menu().isVisible());
    QStringList texts;
    for (QAction* a : tray.Menu().actions()) texts << a->text();
    QCOMPARE(texts, QStringList({"&Properties", "&Stop NNTP server"}));
    tray.Menu().hide();
  }
};

int main(int argc, char** argv) { return bvk::testing::RunTrayTest<Tray95Test>(argc, argv); }

#include "tray95_x11_qtest.moc"
