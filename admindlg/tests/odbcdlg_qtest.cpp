// The ODBC chooser and login offscreen against the SQLite data source of the tests.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "admindlg/adminstrings.h"
#include "admindlg/fakeadminchannel.h"
#include "admindlg/odbcdlg.h"
#include "admindlg/odbclog.h"
#include "testing/clicks.h"
#include "testing/odbc_fixture.h"
#include "uikit/fakeuiservices.h"
#include "uikit/strings.h"

using namespace bvk::admin;
using bvk::testing::OdbcTestSource;
using bvk::ui::FakeUiServices;
using bvk::ui::kIdCancel;
using bvk::ui::kIdOk;
using bvk::ui::kIdNo;
using bvk::ui::UiDialog;

namespace {

// The click goes through QAbstractButton::click, so the dialog's own handlers run just as they
// would for a real press.
void Click(UiDialog& d, int id) { d.ControlAs<QAbstractButton>(id)->click(); }

// A login script that types the values and confirms.
FakeUiServices::DialogScript Login(const char* login, const char* password, const char* table) {
  // FakeUiServices runs this script when the code under test opens its login dialog. The script
  // fills login 100, password 200 and table 300, presses OK, and returns the dialog's result as
  // the answer.
  return [=](UiDialog& d) {
    d.ControlAs<QLineEdit>(100)->setText(login);
    d.ControlAs<QLineEdit>(200)->setText(password);
    d.ControlAs<QLineEdit>(300)->setText(table);
    Click(d, kIdOk);
    return d.result();
  };
}

}  // namespace

class OdbcDlgTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts with the database removed, so no log table is left over from an earlier test.
  // A missing driver fails the test rather than skipping it.
  void init() {
    QVERIFY2(OdbcTestSource::Available(), "the SQLite ODBC driver or unixODBC is missing");
    OdbcTestSource::Shared().RemoveDatabase();
  }

  void loginStatesAndIdentifierRule() {
    FakeUiServices ui;
    OdbcLogChoice values;
    // The data source name carries a control sequence that the header text shows removed. The
    // table field starts as "EventLog".
    ODBCLogin d(nullptr, "bvk\xe2\x80\xaetest", values);
    d.Setup();
    QVERIFY(d.Text(50).contains("data source bvktest:"));  // cleaned: no bidi control
    QCOMPARE(d.Text(300), QString("EventLog"));
    QVERIFY(d.IsEnabled(kIdOk));  // a data source may need no login name
    d.ControlAs<QLineEdit>(100)->setText("admin");
    QVERIFY(d.IsEnabled(kIdOk));
    d.ControlAs<QLineEdit>(300)->clear();
    QVERIFY(!d.IsEnabled(kIdOk));
    // A table name that is not a plain identifier, such as "x;DROP", keeps OK disabled in the same
    // way an empty name does.
    d.ControlAs<QLineEdit>(300)->setText("x;DROP");
    QVERIFY(!d.IsEnabled(kIdOk));
    d.ControlAs<QLineEdit>(300)->setText("Log2");
    // OK copies the typed table and login into the caller's values.
    Click(d, kIdOk);
    QCOMPARE(values.table, std::string("Log2"));
    QCOMPARE(values.login, std::string("admin"));
  }

  void chooserListsSourcesAndSelectsTheCurrentOne() {
    FakeUiServices ui;
    // The stored dsn "bvk" is not a listed source, yet Setup still makes "bvktest" the selected
    // row with Check, Create and OK enabled.
    OdbcLogChoice values{"bvk", "", "", ""};
    ChooseDSNDlg d(nullptr, values, nullptr);
    d.Setup();
    QCOMPARE(d.Text(100), QString("bvktest"));
    QVERIFY(d.IsEnabled(110) && d.IsEnabled(120) && d.IsEnabled(kIdOk));
    d.ControlAs<QListWidget>(100)->clearSelection();
    QVERIFY(!d.IsEnabled(110) && !d.IsEnabled(kIdOk));
    // Reselecting row 0 and pressing OK writes that row's name into values.dsn.
    d.ControlAs<QListWidget>(100)->setCurrentRow(0);
    Click(d, kIdOk);
    QCOMPARE(d.result(), kIdOk);
    QCOMPARE(values.dsn, std::string("bvktest"));
  }

  void withASessionOnlyChooseIsAvailable() {
    FakeUiServices ui;
    FakeAdminChannel session;
    OdbcLogChoice values{"bvktest", "", "", ""};
    // With an admin session both table buttons are disabled and Setup sends nothing, but Choose
    // (OK) still works.
    ChooseDSNDlg d(nullptr, values, &session);
    d.Setup();
    QVERIFY(!d.IsEnabled(110) && !d.IsEnabled(120));
    QVERIFY(d.IsEnabled(kIdOk));
    QVERIFY(session.sent.empty());
  }

  void checkOffersSetupThenCreatesTheTable() {
    FakeUiServices ui;
    OdbcLogChoice values{"bvktest", "", "", ""};
    ChooseDSNDlg d(nullptr, values, nullptr);
    d.Setup();
    ui.dialogs.push_back(Login("admin", "p}w;x", "EventLog"));  // brace-quoted in the string
    // The answers are used in order: the first Yes accepts setting up the table that does not fit,
    // and the second confirms the drop question. That gives three messages: does not fit, the
    // question naming EventLog with No as its default, and table created.
    ui.answers = {bvk::ui::kIdYes, bvk::ui::kIdYes};
    Click(d, 110);  // no table yet: does not fit; Yes, Yes to the drop question
    QCOMPARE(ui.messages.size(), size_t(3));
    QCOMPARE(ui.messages[0].text, bvk::ui::Str(kStrDsnDoesNotFit));
    QVERIFY(ui.messages[1].text.contains("EventLog"));
    QCOMPARE(bvk::ui::DefaultAnswer(ui.messages[1].flags), kIdNo);  // Enter keeps the table
    QCOMPARE(ui.messages[2].text, bvk::ui::Str(kStrTableCreated));
    QCOMPARE(d.result(), kIdOk);
    QCOMPARE(values.table, std::string("EventLog"));
    QCOMPARE(values.password, std::string("p}w;x"));
    // Other credentials still find the table fitting, so this SQLite source takes any login for
    // the check.
    QCOMPARE(CheckLogTable("EventLog", LogConnectString("bvktest", "a", "b")), LogTableCheck::kFits);

    // Checked again, the table fits; No keeps the caller's values.
    OdbcLogChoice again{"bvktest", "Other", "", ""};
    ChooseDSNDlg second(nullptr, again, nullptr);
    second.Setup();
    ui.messages.clear();
    // The only message is the fits notice. Answered No, it leaves again.table at "Other" even
    // though the login named EventLog.
    ui.answers.push_back(kIdNo);
    ui.dialogs.push_back(Login("admin", "x", "EventLog"));
    Click(second, 110);
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.messages[0].text, bvk::ui::Str(kStrDsnFits));
    QCOMPARE(again.table, std::string("Other"));
  }

  // Create asks after the login, about the table the login named; No creates nothing, Yes
  // creates that table.
  void createAsksAboutTheTableTheLoginNamed() {
    FakeUiServices ui;
    OdbcLogChoice values{"bvktest", "EventLog", "", ""};
    ChooseDSNDlg d(nullptr, values, nullptr);
    d.Setup();
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* list = d.ControlAs<QListWidget>(100);
    // A real click on the row after the window is exposed, so the selection signals enable Create
    // (120).
    bvk::testing::ClickRow(list, list->item(0));
    QVERIFY(d.IsEnabled(120));
    // The loop runs No, then Yes. Each pass queues a login that names Audit plus the answer. The
    // question must name Audit and not the chooser's EventLog, and only the Yes pass makes Audit
    // fit.
    for (int answer : {kIdNo, bvk::ui::kIdYes}) {
      ui.messages.clear();
      ui.dialogs.push_back(Login("admin", "x", "Audit"));
      ui.answers.push_back(answer);
      QTest::mouseClick(d.Control(120), Qt::LeftButton);
      QVERIFY(!ui.messages.empty());
      QVERIFY2(ui.messages[0].text.contains("Audit"), qPrintable(ui.messages[0].text));
      QVERIFY(!ui.messages[0].text.contains("EventLog"));
      QCOMPARE(CheckLogTable("Audit", LogConnectString("bvktest", "a", "b")) == LogTableCheck::kFits,
               answer == bvk::ui::kIdYes);
    }
    QCOMPARE(values.table, std::string("Audit"));
  }

  void refusedLoginShowsTheFailureAndNoDropQuestion() {
    FakeUiServices ui;
    // A data source whose driver cannot connect stands for a refused login.
    OdbcTestSource::Shared();
    OdbcLogChoice values{"bvktest", "", "", ""};
    ChooseDSNDlg d(nullptr, values, nullptr);
    d.Setup();
    // A name that no driver knows is added straight to the list and selected. Check then cannot
    // connect, shows one failure message and no drop question, and values.dsn keeps "bvktest".
    d.ControlAs<QListWidget>(100)->addItem("zz-missing");
    d.ControlAs<QListWidget>(100)->setCurrentRow(d.ControlAs<QListWidget>(100)->count() - 1);
    ui.dialogs.push_back(Login("admin", "wrong", "EventLog"));
    Click(d, 110);
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.messages[0].text, bvk::ui::Str(kStrTableFailed));
    QCOMPARE(values.dsn, std::string("bvktest"));

    // Create on a source that refuses: the failure, and the dialog ends as Cancel.
    ui.messages.clear();
    ui.dialogs.push_back(Login("admin", "wrong", "EventLog"));
    // The queued Yes answers the first of the two messages. The second message is the failure,
    // after which the chooser closes with Cancel.
    ui.answers.push_back(bvk::ui::kIdYes);
    Click(d, 120);
    QCOMPARE(ui.messages.size(), size_t(2));
    QCOMPARE(ui.messages[1].text, bvk::ui::Str(kStrTableFailed));
    QCOMPARE(d.result(), kIdCancel);
  }
};

QTEST_MAIN(OdbcDlgTest)
#include "odbcdlg_qtest.moc"
