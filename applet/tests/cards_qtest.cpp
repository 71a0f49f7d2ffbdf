// The framework and the cards offscreen: a sheet without cards, a card that refuses to save,
// the list and tree helpers, the log list, and the Users/Groups card's Add menu.
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <unistd.h>

#include "admindlg/fakeadminchannel.h"
#include "applet/appletstate.h"
#include "applet/indexcard.h"
#include "applet/indexdialog.h"
#include "applet/listhelpers.h"
#include "applet/logbox.h"
#include "applet/logdlg.h"
#include "applet/tests/applet_fixture.h"
#include "applet/usersdlg.h"
#include "common/settings.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::applet;
using bvk::applet::testfix::AppletRoot;
using bvk::applet::testfix::CardOf;
using bvk::ui::FakeUiServices;

namespace {

// A card with no fields that counts its SaveData calls in a caller-owned int. It refuses to save
// when refuse is set. The counter must outlive the card, since only a reference is kept.
class CountingCard : public TIndexCard {
 public:
  CountingCard(bool refuse, int& saves) : TIndexCard(1), refuse_(refuse), saves_(saves) {
    auto* layout = new QVBoxLayout(this);
    // Gives the card its buttons, which the page-key test reaches through Control(kIdOk).
    AddCardButtons(layout);
  }
  bool SaveData() override {
    ++saves_;
    return !refuse_;
  }
  // Both forward to the base class's stored flag, so the card keeps no dirty state of its own.
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  bool IsDirty() override { return Dirty(); }

 private:
  bool refuse_;
  int& saves_;
};

// A bare page whose control 100 is a tree widget, the target of every list helper below.
class Page : public ui::UiPage {
 public:
  Page() { Named(new QTreeWidget(this), 100); }
};

}  // namespace

class CardsTest : public QObject {
  Q_OBJECT

 private slots:
  // With no cards, Setup builds no strip, and Cancel closes with kIdCancel without showing any
  // message.
  void sheetWithoutCardsHasNoStripAndCancelAsksNothing() {
    FakeUiServices ui;
    TIndexDialog sheet(nullptr, 2, 0x312, 100);
    sheet.Setup();
    QVERIFY(!sheet.Strip());
    sheet.CmCancel();
    QVERIFY(ui.messages.empty());
    QCOMPARE(sheet.result(), int(ui::kIdCancel));
  }

  // Cards are saved in order and the first refusal ends the save. The first and second cards each
  // save once, the third never does, and the sheet stays open with result 0.
  void aRefusingCardKeepsTheSheetOpenAndStopsTheSave() {
    FakeUiServices ui;
    int first = 0, second = 0, third = 0;
    TIndexDialog sheet(nullptr, 2, 0x312, 100);
    sheet.Add("One", new CountingCard(false, first), true);
    sheet.Add("Two", new CountingCard(true, second), true);
    sheet.Add("Three", new CountingCard(false, third), true);
    sheet.Setup();
    sheet.CmOk();
    QCOMPARE(sheet.result(), 0);
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
    QCOMPARE(third, 0);
  }

  void setupShowsCardZeroAndPageKeysTurn() {
    FakeUiServices ui;
    int saves = 0;
    TIndexDialog sheet(nullptr, 2, 0x312, 100);
    for (int i = 0; i < 6; ++i) sheet.Add(QString::number(i), new CountingCard(false, saves), true);
    sheet.Setup();
    sheet.show();
    QVERIFY(sheet.Strip()->Card(0)->isVisible());
    QVERIFY(!sheet.Strip()->Card(1)->isVisible());
    QWidget* ok = sheet.Strip()->Card(0)->Control(ui::kIdOk);
    // PageUp on card 0 wraps to the last card, 5, and the strip reports front row 1.
    QTest::keyClick(ok, Qt::Key_PageUp);
    QCOMPARE(sheet.Strip()->Model().Selected(), 5);
    QCOMPARE(sheet.Strip()->Model().FrontRow(), 1);
    QVERIFY(sheet.Strip()->Card(5)->isVisible());
    // PageDown on the last card wraps back to card 0.
    QTest::keyClick(sheet.Strip()->Card(5)->Control(ui::kIdOk), Qt::Key_PageDown);
    QCOMPARE(sheet.Strip()->Model().Selected(), 0);
  }

  void listHelpers() {
    Page page;
    // -1 means nothing is selected, which here is also the empty list.
    QCOMPARE(ListFirstSelected(page, 100), -1);
    QCOMPARE(ListInsertColumn(page, 100, "Name", 0, 120, 0), 0);
    QCOMPARE(ListInsertColumn(page, 100, "Description", 1, 0, -1), 1);
    auto* view = page.ControlAs<QTreeWidget>(100);
    QCOMPARE(view->columnCount(), 2);
    QCOMPARE(view->headerItem()->text(1), QString("Description"));
    // Items given index -1 are appended, and with the last field false none is selected.
    for (const char* t : {"a", "b", "c"}) ListInsertItem(page, 100, ListItem{-1, t, 0, 0, false});
    QCOMPARE(ListFirstSelected(page, 100), -1);
    // The fourth item is appended at row 3 and, with true, becomes the selection.
    QCOMPARE(ListInsertItem(page, 100, ListItem{-1, "d", 1, 7, true}), 3);
    QCOMPARE(ListFirstSelected(page, 100), 3);
    QCOMPARE(ListGetItemText(page, 100, 3), QString("d"));
    ListItem item;
    // ListGetItem returns false when it finds row 3, filling item.data with 7. It returns true for
    // row 9, which is past the end.
    QVERIFY(!ListGetItem(page, 100, 3, item));
    QCOMPARE(item.data, qint64{7});
    QVERIFY(ListGetItem(page, 100, 9, item));
    // Deleting row 0 returns 1 and leaves three of the four rows.
    QCOMPARE(ListDeleteItem(page, 100, 0), 1);
    QCOMPARE(ListGetCount(page, 100), 3);
    QTreeWidgetItem* node = TreeInsertItem(page, 100, nullptr, "tree", 2);
    // Returns false after setting the image. ItemImage and the UserRole + 2 data both read back 3.
    QVERIFY(!TreeSetItemImage(page, 100, node, 3, -1));
    QCOMPARE(ItemImage(node), 3);
    QCOMPARE(node->data(0, Qt::UserRole + 2).toInt(), 3);
  }

  // Uses the fixture's three logs, written as 10, 11 and 9 October 1998. The list shows them
  // newest first with weekday dates. Show opens the newest, n981011.txt, with xdg-open because the
  // fixture's settings name no viewer.
  void logListNewestFirstWithTheirDates() {
    AppletRoot root;
    FakeUiServices ui;
    BrantovikDlg sheet(nullptr, nullptr);
    sheet.AddCards();
    sheet.Setup();
    auto* log = CardOf<LogDlg>(sheet, 4);
    TLogBox* box = log->LogBox();
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QString("Sunday, 11. Oct 1998"));
    QCOMPARE(box->itemText(1), QString("Saturday, 10. Oct 1998"));
    QCOMPARE(box->itemText(2), QString("Friday, 9. Oct 1998"));
    QVERIFY(log->IsEnabled(920));
    log->findChild<QPushButton*>("c920")->click();
    QCOMPARE(ui.programs.size(), size_t{1});
    QCOMPARE(ui.programs[0][0], QString("xdg-open"));
    QVERIFY(ui.programs[0][1].endsWith("/var/log/brantovik/n981011.txt"));
  }

  // LogViewer lies in the service's settings file, which its account writes: a root tool runs
  // the program named there only when root alone may change that file, else the default viewer
  // or the one chosen in the viewer dialog of this run.
  void aViewerNamedByTheServicesAccountIsNotRun() {
    if (geteuid() != 0) QSKIP("needs root to give the settings file to another user");
    AppletRoot root;
    const std::string hive = root.Root().Under("/etc/brantovik/registry.reg");
    const std::string planted = root.Root().Under("/var/lib/brantovik/viewer.sh");
    struct Case {
      uid_t owner;
      const char* expected;
    } cases[] = {{65534, "xdg-open"}, {0, nullptr}};
    for (const Case& c : cases) {
      root.Root().WriteFile("/etc/brantovik/registry.reg",
                            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\BrantovikNntp\\Parameters]\n"
                            "\"LogViewer\"=\"" + planted + "\"\n");
      QCOMPARE(chown(hive.c_str(), c.owner, c.owner), 0);
      // Re-read in each case, so the new owner and LogViewer apply before the new sheet is built.
      ReadParameters();
      FakeUiServices ui;
      BrantovikDlg sheet(nullptr, nullptr);
      sheet.AddCards();
      sheet.Setup();
      CardOf<LogDlg>(sheet, 4)->findChild<QPushButton*>("c920")->click();
      QCOMPARE(ui.programs.size(), size_t{1});
      QCOMPARE(ui.programs[0][0], QString::fromStdString(c.expected ? c.expected : planted));
    }

    // The Windows 95 model asks each time: the dialog starts at the default viewer, and the
    // program chosen there is the one run, for the rest of this run too.
    QCOMPARE(chown(hive.c_str(), 65534, 65534), 0);
    ::setenv("BRANTOVIK_PLATFORM", "95", 1);
    // Re-read with the platform variable set, so the sheet takes the 95 model and opens the viewer
    // dialog on each Show.
    ReadParameters();
    FakeUiServices ui;
    BrantovikDlg sheet(nullptr, nullptr);
    sheet.AddCards();
    sheet.Setup();
    QStringList shown;
    for (int i = 0; i < 2; ++i) {
      // Each queued handler answers one dialog. It records what the dialog opened with (the
      // default, or the text of field 210), picks the other option, types /usr/bin/less and
      // presses OK.
      ui.dialogs.push_back([&shown](ui::UiDialog& d) {
        shown << (d.Checked(100) ? QString("default") : d.Text(210));
        d.SetChecked(200, true);
        d.SetText(210, "/usr/bin/less");
        d.findChild<QPushButton*>(QStringLiteral("c%1").arg(ui::kIdOk))->click();
        return d.result();
      });
      CardOf<LogDlg>(sheet, 4)->findChild<QPushButton*>("c920")->click();
    }
    ::unsetenv("BRANTOVIK_PLATFORM");
    // Cleared so the viewer chosen here does not carry into later tests in this process.
    State().chosenViewer.clear();
    // The second dialog opens with the program chosen in the first, so the choice lasts for the
    // run.
    QCOMPARE(shown, (QStringList{"default", "/usr/bin/less"}));
    QCOMPARE(ui.programs.size(), size_t{2});
    QCOMPARE(ui.programs[1][0], QString("/usr/bin/less"));
  }

  void remoteShowRunsTheLocalViewerOnTheCachedCopy() {
    AppletRoot root;
    FakeUiServices ui;
    BrantovikDlg sheet(nullptr, nullptr);
    sheet.AddCards();
    sheet.Setup();
    // A raw pointer is kept so replies can be queued after SetAdminSocket takes ownership. The
    // socket holds the channel until SetAdminSocket(nullptr) at the end.
    auto owned = std::make_unique<admin::FakeAdminChannel>("news.remote.example");
    admin::FakeAdminChannel* channel = owned.get();
    admin::SetAdminSocket(std::move(owned));
    State().settings.LogPath = "/var/log/remote";
    State().settings.LogViewer = "/bin/sh";  // the service's viewer is never run
    // The one reply the log list load reads.
    channel->replies.push_back(std::string("n981009.txt|\r\n"));
    auto* log = CardOf<LogDlg>(sheet, 4);
    {
      // The card loads the service's list only; fixed to the session.
      log->UpdateLogList();
    }
    QCOMPARE(log->LogBox()->count(), 1);
    // The file reply ends with an empty line and a dot line. Only "line\r\n" reaches the cached
    // copy, as the last check shows.
    channel->replies.push_back(std::string("line\r\n\r\n.\r\n"));
    log->findChild<QPushButton*>("c920")->click();
    // The request joins settings.LogPath and the chosen name, followed by |0.
    QCOMPARE(channel->sent.back(), std::string("GETSTREAM FILE /var/log/remote/n981009.txt|0\r\n"));
    QCOMPARE(ui.programs.size(), size_t{1});
    QCOMPARE(ui.programs[0][0], QString("xdg-open"));
    // The copy lies under the cache directory the fixture set, in a directory named after the
    // remote host.
    QVERIFY(ui.programs[0][1].startsWith(QString::fromStdString(root.Root().Under("/home/.cache/brantovik/remote/news.remote.example/"))));
    QCOMPARE(QString::fromStdString(root.ReadFile(ui.programs[0][1].toStdString())), QString("line\r\n"));
    admin::SetAdminSocket(nullptr);
  }

  // Locally, the Add menu offers both new entries, a blank entry and Import. Once any admin socket
  // is set, the last two are dropped.
  void usersAddMenuHasImportOnlyLocally() {
    AppletRoot root;
    FakeUiServices ui;
    BrantovikDlg sheet(nullptr, nullptr);
    sheet.AddCards();
    sheet.Setup();
    QStringList offered;
    // Returning -1 picks nothing, so each click only records the entries offered.
    Hooks().pickMenu = [&](const QStringList& entries) {
      offered = entries;
      return -1;
    };
    auto* users = CardOf<UsersDlg>(sheet, 2);
    QCOMPARE(users->Model().Items()[0].record.name, std::string("ann"));  // sorted ignoring case
    users->findChild<QPushButton*>("c110")->click();
    QCOMPARE(offered, (QStringList{"New user account", "New user group", QString(), "Import from file"}));
    admin::SetAdminSocket(std::make_unique<admin::FakeAdminChannel>());
    users->findChild<QPushButton*>("c110")->click();
    QCOMPARE(offered, (QStringList{"New user account", "New user group"}));
    admin::SetAdminSocket(nullptr);
  }
};

// QTEST_MAIN creates the application and runs each private slot as a test. The moc include
// supplies the Q_OBJECT code for the classes in this file.
QTEST_MAIN(CardsTest)
#include "cards_qtest.moc"
