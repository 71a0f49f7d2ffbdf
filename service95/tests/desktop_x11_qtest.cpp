// Properties of the tray on a desktop: an X server of the test's own with openbox, a sheet
// window of another program (bvkctl started from a menu), minimised while the user works in a
// third window; Properties maps it again and makes it the active window, and starts nothing.
#include <sys/stat.h>

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/x11/foreground.h"
#include "service95/controlprogram.h"
#include "testing/test_root.h"
#include "testing/x11/desktoptest.h"

using namespace bvk;

class Properties95DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { BVK_DESKTOP_OR_SKIP(); }

  void anOpenSheetComesBackInsteadOfASecondOne() {
    const std::string display = bvk::testing::TheDesktop().server->Display();
    bvk::testing::TestRoot root;
    root.WriteFile("/bvkctl", "#!/bin/sh\n");
    ::chmod((root.Path() + "/bvkctl").c_str(), 0755);
    int starts = 0;
    ControlProgram control(root.Path(), {[&](const std::string&, std::shared_ptr<std::atomic<bool>>) {
                                           ++starts;
                                           return pid_t(4242);
                                         },
                                         [](const std::string&) {}, nullptr,
                                         [] { return BringWindowToFront(IsControlSheetTitle); }});
    QVERIFY(!BringWindowToFront(IsControlSheetTitle));  // no sheet yet

    bvk::testing::ClientWindow sheet(display, "BRANTOVIK NNTP Server -- <local>");
    auto managed = [&display](uint32_t w) {
      const std::vector<uint32_t> order = bvk::testing::ClientStacking(display);
      return std::find(order.begin(), order.end(), w) != order.end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(managed(sheet.Id()), 30000);
    bvk::testing::ClientWindow other(display);
    QTRY_VERIFY_WITH_TIMEOUT(other.IsActive(), 30000);
    sheet.Iconify();
    // Minimised once the manager has unmapped it too, not as soon as its WM_STATE says so.
    QTRY_VERIFY_WITH_TIMEOUT(sheet.IsIconic() && !sheet.IsMapped(), 30000);

    QVERIFY(control.Show());
    QCOMPARE(starts, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.IsIconic(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(sheet.IsMapped(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(sheet.IsActive(), 30000);
  }
};

int main(int argc, char** argv) { return bvk::testing::RunDesktopTest<Properties95DesktopTest>(argc, argv); }
#include "desktop_x11_qtest.moc"
