// The notifier's tray icon on a real X server: the test starts its own Xvfb and a small tray
// host, makes the tray and the window in the order the program does, and works the icon with
// the mouse as a user does: a right click opens the menu, whose items have their texts, a
// double click opens the viewer, and Stop in the menu ends the program. Skipped, with the
// reason, only when Xvfb cannot start.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtTest/QtTest>

#include <cstdlib>
#include <memory>

#include "notifier/articlecache.h"
#include "notifier/tidewellsettings.h"
#include "notifier/tidewellwindow.h"
#include "notifier/tray.h"
#include "notifier/tests/tidewell_home.h"
#include "platform/profile.h"
#include "platform/x11/foreground.h"
#include "testing/test_root.h"
#include "testing/x11/trayhost.h"
#include "testing/x11/traytest.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::tide;

class TrayTest : public QObject {
  Q_OBJECT

 private slots:
  void theTrayMenuAndTipAsTheProgramStartsThem() {
    BVK_TRAY_HOST_OR_SKIP(host);

    TidewellHome home;
    QVERIFY(home.cache.Prepare());
    ui::FakeUiServices ui;
    std::unique_ptr<IForegroundWindows> windows = OpenForegroundWindows();

    // The order of bvktide's start: the tray first, then the window that loads the texts.
    QtTray tray;
    TidewellWindow window(home.profile, home.cache, tray, *windows);
    bool quit = false;
    window.onQuit = [&quit] { quit = true; };
    QVERIFY(window.Create());
    tray.Show();
    const xcb_window_t icon = bvk::testing::DockedIcon(host);
    QVERIFY(icon != 0);
    QCOMPARE(tray.Icon().toolTip(), QString("BRANTOVIK Tidewell"));

    host.Click(icon, 3);
    QTRY_VERIFY(tray.Menu().isVisible());
    QStringList texts;
    for (QAction* a : tray.Menu().actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(texts, QStringList({"&Current Tidewell", "&Properties", "-", "&Stop Tidewell"}));
    if (const char* shots = std::getenv("BVK_SCREENSHOT_DIR")) {  // for the README
      tray.Menu().grab().save(QString::fromLocal8Bit(shots) + "/bvktide-tray-menu.png");
    }
    tray.Menu().hide();

    host.Click(icon, 1, 2);
    QTRY_COMPARE(ui.dialogsRun, 1);  // the viewer

    host.Click(icon, 3);
    QTRY_VERIFY(tray.Menu().isVisible());
    QAction* stop = tray.Menu().actions().back();
    QTest::mouseClick(&tray.Menu(), Qt::LeftButton, Qt::NoModifier, tray.Menu().actionGeometry(stop).center());
    QTRY_VERIFY(quit);
    tray.Hide();
  }
};

int main(int argc, char** argv) { return bvk::testing::RunTrayTest<TrayTest>(argc, argv); }

#include "tray_x11_qtest.moc"
