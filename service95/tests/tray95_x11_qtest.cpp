// The Windows 95 host's tray icon on a real X server with a small tray host, which may also come
// up after the icon was made: a double click is Properties, and a second double click while the
// control panel it started still runs starts no second one; a right click shows the menu with
// its two commands. Skipped, with the reason,
// only when Xvfb cannot start.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtTest/QtTest>

#include <cstdio>
#include <cstdlib>

#include "service95/controlprogram.h"
#include "service95/tray95.h"
#include "testing/test_root.h"
#include "testing/x11/trayhost.h"
#include "testing/x11/traytest.h"

using namespace bvk;

namespace {

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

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

  // The program itself, started before any tray runs: its icon docks once the tray is there.
  void theProgramDocksInATrayStartedAfterIt() {
    const bvk::testing::Xvfb& server = *bvk::testing::TrayServer();
    if (server.Display().empty()) QSKIP(server.Why().c_str());
    bvk::testing::TestRoot root;
    const int port = FreePort();
    QVERIFY(port > 0);
    for (const char* dir : {"/var/lib/brantovik/groups", "/var/lib/brantovik/news", "/var/lib/brantovik/temp",
                            "/var/log/brantovik", "/run/brantovik"}) {
      QVERIFY(QDir().mkpath(QString::fromStdString(root.Under(dir))));
    }
    char settings[512];
    std::snprintf(settings, sizeof settings,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\BrantovikNntp\\Parameters]\n"
                  "\"Port\"=dword:%08x\n\"Flags\"=dword:00000020\n\"UseSpecialIP\"=\"127.0.0.1\"\n",
                  port);
    root.WriteFile("/etc/brantovik/registry.reg", settings);
    QProcess host95;
    host95.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host95.start(QString::fromStdString(bvk::testing::BinDir() + "/bvnntp95"), {});
    QVERIFY(host95.waitForStarted());
    // Serving: its start-up, the icon's making included, is over.
    QTRY_VERIFY_WITH_TIMEOUT(Listens(port), 30000);
    QCOMPARE(host95.state(), QProcess::Running);
    bvk::testing::TrayHost tray(server.Display());
    QVERIFY2(tray.Ok(), "the tray host could not take the tray selection");
    QVERIFY(bvk::testing::DockedIcon(tray) != 0);
    host95.terminate();
    QVERIFY(host95.waitForFinished(30000));
    QCOMPARE(host95.exitCode(), 0);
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
