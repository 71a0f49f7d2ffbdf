// The connect dialog offscreen, and the dial-up entry list locally and through a session.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "admindlg/connectdlg.h"
#include "admindlg/fakeadminchannel.h"
#include "admindlg/rasentries.h"
#include "testing/test_root.h"
#include "uikit/fakeuiservices.h"

using namespace bvk::admin;
using bvk::ui::FakeUiServices;
using bvk::ui::kIdCancel;
using bvk::ui::kIdOk;
using bvk::ui::UiDialog;

namespace {
// The dialog's line edit with control id id.
QLineEdit* Edit(UiDialog& d, int id) { return d.ControlAs<QLineEdit>(id); }
}  // namespace

class ConnectDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void setupShowsBuffersAndDefaultPort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("shown");
    // An empty or zero port shows the default 119. Any other port is shown as given.
    QTest::newRow("empty") << "" << "119";
    QTest::newRow("zero") << "0" << "119";
    QTest::newRow("563") << "563" << "563";
  }
  void setupShowsBuffersAndDefaultPort() {
    QFETCH(QString, port);
    QFETCH(QString, shown);
    FakeUiServices ui;
    // The fourth field is the remembered password, which edit 210 starts with.
    ConnectFields buffers{"news.example.org", "admin", "", "kept", port.toStdString()};
    TConnectDlg d(nullptr, buffers);
    d.Setup();
    QCOMPARE(d.Text(110), shown);
    QCOMPARE(d.Text(100), QString("news.example.org"));
    QCOMPARE(d.Text(210), QString("kept"));
    QVERIFY(d.Checked(300));
    QVERIFY(d.IsEnabled(kIdOk));
    QCOMPARE(Edit(d, 210)->echoMode(), QLineEdit::Password);
    d.ControlAs<QPushButton>(kIdCancel)->click();
    QCOMPARE(d.result(), kIdCancel);
    // Cancel leaves "" or "0" as it was, although the field showed 119.
    QCOMPARE(buffers.port, port.toStdString());  // Cancel hands nothing back
  }

  void connectFollowsTheFields() {
    FakeUiServices ui;
    ConnectFields buffers{"news", "admin", "", "", "119"};
    TConnectDlg d(nullptr, buffers);
    d.Setup();
    QVERIFY(d.IsEnabled(kIdOk));
    Edit(d, 200)->clear();
    // OK needs a login in edit 200.
    QVERIFY(!d.IsEnabled(kIdOk));
    QTest::keyClicks(Edit(d, 200), "admin");
    QVERIFY(d.IsEnabled(kIdOk));
    Edit(d, 110)->setText("70000");
    // It also needs a port no higher than 65535.
    QVERIFY(!d.IsEnabled(kIdOk));
    Edit(d, 110)->setText("65535");
    QVERIFY(d.IsEnabled(kIdOk));
    // A separator of the channel cannot be typed.
    QTest::keyClicks(Edit(d, 200), "|x");
    QCOMPARE(d.Text(200), QString("adminx"));
  }

  void okWithoutRememberEmptiesTheRememberedPassword() {
    FakeUiServices ui;
    ConnectFields buffers{"news", "admin", "", "old", "119"};
    TConnectDlg d(nullptr, buffers);
    // The queued script runs when RunDialog opens the dialog and decides its result.
    ui.dialogs.push_back([](UiDialog& dlg) {
      dlg.ControlAs<QLineEdit>(210)->setText("typed");
      // With remember unchecked, OK hands back the typed password but empties the remembered one.
      dlg.ControlAs<QCheckBox>(300)->click();  // unchecks
      dlg.ControlAs<QPushButton>(kIdOk)->click();
      return dlg.result();
    });
    QCOMPARE(ui.RunDialog(d), kIdOk);
    QCOMPARE(buffers.password, std::string("typed"));
    QCOMPARE(buffers.remembered, std::string());
    // An unchanged port field comes back as it was.
    QCOMPARE(buffers.port, std::string("119"));
  }

  void localDialupListEndsEachEntry() {
    bvk::testing::TestRoot root;
    // The environment variable selects the dial-up kind whose entries are read from the peers
    // directory under the test root.
    qputenv("BRANTOVIK_DIALUP", "pppd");
    root.WriteFile("/etc/ppp/peers/Office", "");
    root.WriteFile("/etc/ppp/peers/Home", "");
    std::string text;
    QVERIFY(LoadRasEntryList(text, nullptr));
    // Entries come in name order, each one ended by ";".
    QCOMPARE(text, std::string("Home;Office;"));
    qunsetenv("BRANTOVIK_DIALUP");
    // Without the variable the call fails and empties the text.
    QVERIFY(!LoadRasEntryList(text, nullptr));
    QCOMPARE(text, std::string());
  }

  void remoteDialupListKeepsTheSessionWhenSilent() {
    FakeUiServices ui;
    FakeAdminChannel session;
    session.replies.push_back(std::string("Office|Home|\r\n"));
    std::string text = "stale";
    // Even with a reply the call returns false. The "|" separators become ";", with no trailing
    // one, and the line end is dropped.
    QVERIFY(!LoadRasEntryList(text, &session));
    QCOMPARE(text, std::string("Office;Home"));
    QCOMPARE(session.sent.back(), std::string("GETSTREAM RASENTRY\r\n"));

    // Silence empties the text, but the session stays open and no warning is shown.
    QVERIFY(!LoadRasEntryList(text, &session));  // no reply
    QCOMPARE(text, std::string());
    QVERIFY(session.IsOpen());
    QVERIFY(ui.messages.empty());

    // With peerClosed set, silence counts as a dropped connection, so the same call ends the
    // session and warns once.
    session.peerClosed = true;  // a dropped connection ends the session, with the warning
    session.replies.clear();
    QVERIFY(!LoadRasEntryList(text, &session));
    QVERIFY(!session.IsOpen());
    QCOMPARE(ui.messages.size(), size_t(1));
  }
};

// QTEST_MAIN runs the slots in order, pairing each with its _data slot where there is one.
QTEST_MAIN(ConnectDlgTest)
#include "connectdlg_qtest.moc"
