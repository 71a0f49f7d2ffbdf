// The group chooser offscreen: remote entries, the pre-selection, Choose and double click, an
// empty list, a lost session, and the local NSS groups.
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>
#include <grp.h>

#include "admindlg/fakeadminchannel.h"
#include "admindlg/ntuserdlg.h"
#include "uikit/fakeuiservices.h"

using namespace bvk::admin;
using bvk::ui::FakeUiServices;
using bvk::ui::kIdOk;

// Each test queues the channel's replies before Setup, because Setup sends the group request at
// once and consumes the first queued reply.
class NtUserDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void entryNames_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    // GroupNameOfEntry keeps the text before the two-space gap and the parenthesised comment. An
    // entry without a comment is taken whole as the name.
    QTest::newRow("comment") << "Sales  (Sales staff)" << "Sales";
    QTest::newRow("empty comment") << "staff  ()" << "staff";
    QTest::newRow("no comment") << "plain" << "plain";
  }
  void entryNames() {
    QFETCH(QString, entry);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(GroupNameOfEntry(entry.toStdString())), name);
  }

  void remoteListPreselectsAndChooses() {
    FakeUiServices ui;
    FakeAdminChannel session;
    // The empty item between the two separators is dropped, so two rows remain. The name "sal"
    // ends up as the Sales row being current, because double-clicking the current row yields
    // "Sales" even though Admins sorts first.
    session.replies.push_back(std::string("Sales  (Sales staff)||Admins  (x)|"));
    std::string name = "sal";
    NtUserDialog d(nullptr, name, &session);
    d.Setup();
    // The request goes out as a quiet reply kind, so the fake channel records no visible exchange
    // for it.
    QCOMPARE(session.sent[0], std::string("GETSTREAM NTUSERS\r\n"));
    QCOMPARE(session.kinds[0], ReplyKind::kQuiet);
    auto* list = d.ControlAs<QListWidget>(100);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QString("Admins  (x)"));  // sorted
    QVERIFY(d.IsEnabled(kIdOk));
    // A double click on the current row ends the dialog as OK and writes back only the bare group
    // name, without its comment.
    emit list->itemDoubleClicked(list->currentItem());
    QCOMPARE(d.result(), kIdOk);
    QCOMPARE(name, std::string("Sales"));
  }

  void noMatchNoSelectionAndEmptyListsDoNothing() {
    FakeUiServices ui;
    FakeAdminChannel session;
    session.replies.push_back(std::string("Sales  (Sales staff)|"));
    std::string name = "Nobody";
    NtUserDialog d(nullptr, name, &session);
    d.Setup();
    // No row matches "Nobody", so OK stays disabled, and a click on it leaves the caller's name
    // untouched.
    QVERIFY(!d.IsEnabled(kIdOk));
    d.ControlAs<QPushButton>(kIdOk)->click();
    QCOMPARE(name, std::string("Nobody"));

    // A reply made of a lone separator gives an empty list. A double click on the empty viewport
    // changes nothing, and the session stays open.
    session.replies.push_back(std::string("|"));
    NtUserDialog empty(nullptr, name, &session);
    empty.Setup();
    auto* list = empty.ControlAs<QListWidget>(100);
    QCOMPARE(list->count(), 0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton);
    QCOMPARE(name, std::string("Nobody"));
    QVERIFY(!empty.IsEnabled(kIdOk));
    QVERIFY(session.IsOpen());
  }

  void lostSessionGivesAnEmptyListAndTheWarning() {
    FakeUiServices ui;
    // No reply is queued, so the channel ends up closed, the list is empty, and exactly one
    // message is shown.
    FakeAdminChannel session;
    std::string name;
    NtUserDialog d(nullptr, name, &session);
    d.Setup();
    QCOMPARE(d.ControlAs<QListWidget>(100)->count(), 0);
    QVERIFY(!session.IsOpen());
    QCOMPARE(ui.messages.size(), size_t(1));
  }

  void localListHoldsTheNssGroups() {
    FakeUiServices ui;
    const group* own = getgrgid(getgid());
    QVERIFY(own);
    std::string name = own->gr_name;
    // With a null channel the list comes from the local NSS groups. The process's own group is
    // preselected, so OK is enabled and confirms that name.
    NtUserDialog d(nullptr, name, nullptr);
    d.Setup();
    QVERIFY(d.IsEnabled(kIdOk));
    QVERIFY(d.Text(100).startsWith(QString::fromStdString(own->gr_name)));
    d.ControlAs<QPushButton>(kIdOk)->click();
    QCOMPARE(name, std::string(own->gr_name));
  }
};

QTEST_MAIN(NtUserDlgTest)
#include "ntuserdlg_qtest.moc"
