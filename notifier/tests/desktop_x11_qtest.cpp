// The notifier on a desktop: an X server of the test's own with openbox and the tray host, and
// another program's window active while the headline box opens, as it does for the user.
#include <QApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest/QtTest>

#include <algorithm>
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
#include "testing/x11/desktoptest.h"
#include "testing/x11/trayhost.h"

using namespace bvk;
using namespace bvk::tide;

namespace {

// True when `upper` is stacked above `lower` among the managed windows.
bool StackedAbove(uint32_t upper, uint32_t lower) {
  const std::vector<uint32_t> order = bvk::testing::ClientStacking(bvk::testing::TheDesktop().server->Display());
  const auto u = std::find(order.begin(), order.end(), upper);
  const auto l = std::find(order.begin(), order.end(), lower);
  return u != order.end() && l != order.end() && u > l;
}

}  // namespace

class NotifierDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { BVK_DESKTOP_OR_SKIP(); }

  // The user works in another program; the headline box comes over its window, and Return
  // answers it.
  void theHeadlineBoxComesOverTheActiveWindow() {
    const std::string display = bvk::testing::TheDesktop().server->Display();
    bvk::testing::TrayHost host(display);
    QVERIFY(host.Ok());
    TidewellHome home;
    QVERIFY(home.cache.Prepare());
    std::unique_ptr<IForegroundWindows> windows = OpenForegroundWindows();
    QtTray tray;
    TidewellWindow window(home.profile, home.cache, tray, *windows);
    QVERIFY(window.Create());
    tray.Show();

    bvk::testing::ClientWindow other(display);
    QTRY_VERIFY_WITH_TIMEOUT(other.IsActive(), 30000);
    window.GetHeadlines().AddHeadline("Fresh news");

    bool above = false;
    QString text;
    QElapsedTimer waited;
    waited.start();
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      if (StackedAbove(static_cast<uint32_t>(box->winId()), other.Id())) {
        above = true;
        text = box->text();
        QTest::keyClick(box, Qt::Key_Return);
      } else if (waited.elapsed() > 15000) {
        box->done(QMessageBox::No);  // left behind: the test fails below
      }
    });
    watch.start();
    other.Touch();  // the user was typing there just now
    const bool yes = window.ShowHeadlineBox();
    watch.stop();
    QVERIFY2(above, "the box stayed behind the active window");
    QVERIFY2(text.contains("Fresh news"), qPrintable(text));
    QVERIFY(yes);
  }
};

int main(int argc, char** argv) { return bvk::testing::RunDesktopTest<NotifierDesktopTest>(argc, argv); }
#include "desktop_x11_qtest.moc"
