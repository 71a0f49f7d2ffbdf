// The shared administration dialogs on a desktop: an X server of the test's own with openbox,
// the Qt message boxes and dialogs as the user meets them, answered with keys and clicks.
#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "admindlg/adminstrings.h"
#include "admindlg/odbcdlg.h"
#include "admindlg/odbclog.h"
#include "testing/odbc_fixture.h"
#include "testing/x11/desktoptest.h"
#include "uikit/strings.h"

using namespace bvk::admin;
using bvk::testing::AnswerModals;
using bvk::testing::BoxText;
using bvk::testing::OdbcTestSource;

namespace {

bool TableFits() {
  return CheckLogTable("EventLog", LogConnectString(OdbcTestSource::kDsn, "", "")) == LogTableCheck::kFits;
}

QAbstractButton* BoxButton(QWidget* modal, QMessageBox::StandardButton which) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  return box ? box->button(which) : nullptr;
}

}  // namespace

class AdminDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    BVK_DESKTOP_OR_SKIP();
    QVERIFY2(OdbcTestSource::Available(), "the SQLite ODBC driver or unixODBC is missing");
    OdbcTestSource::Shared().RemoveDatabase();
  }

  // The drop question of both table buttons: Enter keeps the table, a click on Yes drops it.
  void dropQuestionsDefaultToNo_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("Create tables") << 120;
    QTest::newRow("Check tables") << 110;
  }
  void dropQuestionsDefaultToNo() {
    QFETCH(int, button);
    OdbcLogChoice values{OdbcTestSource::kDsn, "", "", ""};
    ChooseDSNDlg d(nullptr, values, nullptr);
    d.Setup();
    QVERIFY(bvk::testing::ShowActive(&d));
    auto* press = d.ControlAs<QPushButton>(button);
    QString question;
    auto login = [](QWidget* modal) {
      QTest::keyClicks(modal->focusWidget(), "admin");
      QTest::keyClick(modal->focusWidget(), Qt::Key_Return);
    };
    auto setUp = [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); };  // "does not fit": set up
    auto enter = [&question](QWidget* modal) {
      question = BoxText(modal);
      QTest::keyClick(modal, Qt::Key_Return);
    };
    std::vector<std::function<void(QWidget*)>> steps{login};
    if (button == 110) steps.push_back(setUp);
    steps.push_back(enter);
    QCOMPARE(AnswerModals([&] { QTest::mouseClick(press, Qt::LeftButton); }, steps), int(steps.size()));
    QVERIFY2(question.contains("will be dropped"), qPrintable(question));
    QVERIFY(!TableFits());
    QVERIFY(d.isVisible());

    // Answered Yes with the mouse, the table is made and the chooser closes as OK.
    QString done;
    steps.back() = [](QWidget* modal) { QTest::mouseClick(BoxButton(modal, QMessageBox::Yes), Qt::LeftButton); };
    steps.push_back([&done](QWidget* modal) {
      done = BoxText(modal);
      QTest::keyClick(modal, Qt::Key_Return);
    });
    QCOMPARE(AnswerModals([&] { QTest::mouseClick(press, Qt::LeftButton); }, steps), int(steps.size()));
    QCOMPARE(done, bvk::ui::Str(kStrTableCreated));
    QVERIFY(TableFits());
    QCOMPARE(d.result(), int(bvk::ui::kIdOk));
  }

  // A data source that needs no login name: Enter in the login confirms it as it stands.
  void loginNeedsNoName() {
    OdbcLogChoice values;
    ODBCLogin login(nullptr, OdbcTestSource::kDsn, values);
    login.Setup();
    QVERIFY(bvk::testing::ShowActive(&login));
    QCOMPARE(QApplication::focusWidget(), login.Control(100));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!login.isVisible());
    QCOMPARE(login.result(), int(bvk::ui::kIdOk));
    QCOMPARE(values.table, std::string("EventLog"));
    QVERIFY(values.login.empty());
  }
};

int main(int argc, char** argv) { return bvk::testing::RunDesktopTest<AdminDesktopTest>(argc, argv); }
#include "desktop_x11_qtest.moc"
