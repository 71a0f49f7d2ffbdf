// The applet's sheet offscreen: the control-panel entry in-process, local Apply and OK with the
// service reload, remote loads and saves through a scripted session, and a session that drops
// during a save while the local files stay byte for byte as they were.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include "admindlg/fakeadminchannel.h"
#include "applet/appletstate.h"
#include "applet/cplapplet.h"
#include "applet/feedsdlg.h"
#include "applet/indextab.h"
#include "applet/optionsdlg.h"
#include "applet/systemdlg.h"
#include "applet/tests/applet_fixture.h"
#include "applet/usersdlg.h"
#include "common/adminrecords.h"
#include "common/hostinfo.h"
#include "common/servicecontrol.h"
#include "common/userrecord.h"
#include "testing/clicks.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::applet;
using bvk::admin::FakeAdminChannel;
using bvk::applet::testfix::AppletRoot;
using bvk::applet::testfix::CardOf;
using bvk::applet::testfix::QueueRemoteLoad;
using bvk::ui::FakeUiServices;
using bvk::ui::UiDialog;

namespace {

// The button is found by object name, "c" plus the control id (120 gives "c120"). On a miss,
// QVERIFY2 returns from this helper only; the failure is recorded and the test goes on.
void Click(QWidget* card, int id) {
  auto* b = card->findChild<QPushButton*>(QStringLiteral("c%1").arg(id));
  QVERIFY2(b, qPrintable(QStringLiteral("no button %1").arg(id)));
  b->click();
}

// The tests rely on setText alone to make a card dirty; localApply… shows Apply enabled right
// after it.
void SetEdit(QWidget* card, int id, const QString& text) {
  auto* e = card->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id));
  QVERIFY(e);
  e->setText(text);
}

// Edit works from the first selected row, so the check confirms that making the row current also
// selected it.
void SelectRow(QWidget* card, int row) {
  auto* list = card->findChild<QTreeWidget*>("c100");
  QVERIFY(list);
  list->setCurrentItem(list->topLevelItem(row));
  QVERIFY(list->topLevelItem(row)->isSelected());
}

// A session that hands over the lines it sent when it is deleted.
struct RecordingChannel : FakeAdminChannel {
  explicit RecordingChannel(std::vector<std::string>& out) : FakeAdminChannel("news.remote.example"), out_(out) {}
  // This runs when the owner of the session deletes it, as CmCancel does, so the copy includes the
  // last line sent.
  ~RecordingChannel() override { out_ = sent; }
  // The vector belongs to the test and must outlive the channel.
  std::vector<std::string>& out_;
};

// Cards are added and then Setup runs, as in the probes. The sheet is not shown; tests that click
// rows or check visibility call show() themselves.
std::unique_ptr<BrantovikDlg> OpenSheet() {
  auto sheet = std::make_unique<BrantovikDlg>(nullptr, nullptr);
  sheet->AddCards();
  sheet->Setup();
  return sheet;
}

}  // namespace

// Each slot except controlPanelMessages builds an AppletRoot and FakeUiServices before opening a
// sheet. The sheet then reads the fixture's files, and its dialogs and message boxes go to the
// fakes.
class SheetTest : public QObject {
  Q_OBJECT

 private slots:
  void controlPanelMessages() {
    NEWCPLINFO info;
    // A fill pattern, so that any byte CPL_INQUIRE writes would make the memcmp below fail.
    std::memset(&info, 0x5a, sizeof info);
    const NEWCPLINFO untouched = info;
    QCOMPARE(CPlApplet(nullptr, CPL_INIT, 0, 0), 1L);
    QCOMPARE(CPlApplet(nullptr, CPL_GETCOUNT, 0, 0), 1L);
    QCOMPARE(CPlApplet(nullptr, CPL_INQUIRE, 0, reinterpret_cast<long>(&info)), 0L);
    QVERIFY(std::memcmp(&info, &untouched, sizeof info) == 0);
    QCOMPARE(CPlApplet(nullptr, CPL_SELECT, 0, 0), 1L);
    // Unlike CPL_INQUIRE, CPL_NEWINQUIRE fills the struct: its own size, the name, and zero or
    // empty for the other fields.
    QCOMPARE(CPlApplet(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<long>(&info)), 0L);
    QCOMPARE(info.dwSize, static_cast<uint32_t>(sizeof(NEWCPLINFO)));
    QCOMPARE(info.dwFlags, 0u);
    QCOMPARE(info.dwHelpContext, 0u);
    QCOMPARE(info.lData, intptr_t{0});
    QCOMPARE(info.hIcon, intptr_t{1});
    QCOMPARE(QString(info.szName), QString("BRANTOVIK"));
    QCOMPARE(QString(info.szInfo), QString());
    QCOMPARE(QString(info.szHelpFile), QString());
    QCOMPARE(CPlApplet(nullptr, CPL_STOP, 0, 0), 1L);
    QCOMPARE(CPlApplet(nullptr, CPL_EXIT, 0, 0), 0L);
    // A message number the entry does not handle answers 0.
    QCOMPARE(CPlApplet(nullptr, 99, 0, 0), 0L);
  }

  void doubleClickOpensTheSheetInLocalMode() {
    AppletRoot root;
    FakeUiServices ui;
    QStringList titles;
    bool local = false;
    bool active = false;
    // The sheet runs modally through the fakes; this script records what is visible while it is up
    // and then cancels it.
    ui.dialogs.push_back([&](UiDialog& d) {
      auto& sheet = dynamic_cast<BrantovikDlg&>(d);
      for (int i = 0; i < sheet.Strip()->Count(); ++i) titles << QString::fromStdString(sheet.Strip()->Model().Title(i));
      // Local mode means both the "<local>" title and no admin socket.
      local = sheet.windowTitle() == "BRANTOVIK NNTP Server -- <local>" && !admin::AdminSocket();
      // The active-sheet pointer is checked while the sheet is open; after CPL_DBLCLK returns it
      // is expected to be null again.
      active = BvkCtlActiveSheet() == static_cast<void*>(&sheet) && sheet.Strip()->Card(0)->isVisibleTo(&sheet);
      sheet.CmCancel();
      return sheet.result();
    });
    QCOMPARE(CPlApplet(nullptr, CPL_DBLCLK, 0, 0), 0L);
    QCOMPARE(titles, (QStringList{"System", "Feeds", "Users/Groups", "Options", "Event-Log", "Info"}));
    QVERIFY(local);
    QVERIFY(active);
    QCOMPARE(BvkCtlActiveSheet(), nullptr);
    QVERIFY(root.service.operations.empty());
  }

  // A row clicked with the mouse enables Edit and Remove on the Feeds and Users/Groups cards,
  // and Edit opens the record clicked; a record with only the Unix-group flag opens as a group.
  void aClickedRowEnablesEditAndRemove() {
    AppletRoot root;
    UserRecord unixGroup;
    unixGroup.name = "staff";
    // Only kNtSecurity is set; UserImage gives such a record image 2, and its editor is expected
    // to open on the "User group" tab.
    unixGroup.flags = userflags::kNtSecurity;
    StoreUserRecord("ADD", unixGroup);
    FakeUiServices ui;
    std::vector<std::string> edited;
    // Returning false drops the edit; the hook only records which record it was handed.
    Hooks().editFeed = [&](QWidget*, FeedRecord& r) {
      edited.push_back(r.name);
      return false;
    };
    auto sheet = OpenSheet();
    sheet->show();
    QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    // Index 1 is Feeds and 2 is Users/Groups, as the titles in doubleClickOpens… list them.
    for (int index : {1, 2}) {
      sheet->Strip()->SelectTab(index);
      QWidget* card = sheet->Strip()->Card(index);
      auto* list = card->findChild<QTreeWidget*>("c100");
      QVERIFY(list && list->isVisible());
      // Before any row is clicked, Edit is disabled.
      QVERIFY(!card->findChild<QPushButton*>("c120")->isEnabled());
      QTreeWidgetItem* row = list->topLevelItem(1);
      bvk::testing::ClickRow(list, row);
      QVERIFY(card->findChild<QPushButton*>("c120")->isEnabled());
      QVERIFY(card->findChild<QPushButton*>("c130")->isEnabled());
      if (index == 1) {
        // On Feeds, the second row is peer.example.com, and Edit passes that record to
        // Hooks().editFeed.
        QTest::mouseClick(card->findChild<QPushButton*>("c120"), Qt::LeftButton);
        QCOMPARE(edited, std::vector<std::string>{"peer.example.com"});
        continue;
      }
      // Users/Groups, sorted: ann, root, staff.
      QString tab;
      // The script accepts either a QTabBar or a QTabWidget and reads the title of the first tab.
      ui.dialogs.push_back([&tab](UiDialog& d) {
        if (auto* tabs = d.findChild<QTabBar*>()) tab = tabs->tabText(0);
        else if (auto* widget = d.findChild<QTabWidget*>()) tab = widget->tabText(0);
        return int(ui::kIdCancel);
      });
      // Row 2 of the sorted list is staff; a double-click alone must open exactly one editor.
      bvk::testing::DoubleClickRow(list, list->topLevelItem(2));
      QCOMPARE(ui.dialogsRun, 1);
      QCOMPARE(tab, QString("User group"));
    }
  }

  void theInfoCardShowsItsProductPicture() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    // Card 5 is Info; its picture label must hold a loaded pixmap.
    auto* picture = sheet->Strip()->Card(5)->findChild<QLabel*>("c2000");
    QVERIFY(picture);
    QVERIFY(!picture->pixmap().isNull());
  }

  void localApplyReloadsARunningServiceOnlyAfterAChange() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto* options = CardOf<OptionsDlg>(*sheet, 3);
    QCOMPARE(options->findChild<QLineEdit*>("c230")->text(), QString("3"));
    QVERIFY(!options->IsEnabled(kIdApply));
    QVERIFY(sheet->SaveData());  // nothing changed: written again, nothing sent to the service
    QVERIFY(root.service.operations.empty());
    // Field 250 holds the expiry; changing it marks the sheet changed.
    SetEdit(options, 250, "9");
    QVERIFY(sheet->Strip()->Card(0)->IsEnabled(kIdApply));  // every card's Apply follows
    Click(options, kIdApply);
    QCOMPARE(root.service.operations, (std::vector<int>{serviceop::kReload}));
    // 9 is stored as ExpirationTime, written in hex as dword:00000009.
    QVERIFY(root.ReadFile(root.Config("registry.reg")).find("\"ExpirationTime\"=dword:00000009") != std::string::npos);
    // After a save, Apply is disabled again.
    QVERIFY(!options->IsEnabled(kIdApply));

    root.service.state = 1;  // a stopped service is neither reloaded nor started
    SetEdit(options, 250, "8");
    Click(options, kIdApply);
    // The count stays at the one reload from before.
    QCOMPARE(root.service.operations.size(), size_t{1});
  }

  // A machine whose settings key is missing: the cards show what a new key holds and OK stores it.
  void withoutTheSettingsKeyTheCardsShowAndStoreTheDefaults() {
    AppletRoot root;
    FakeUiServices ui;
    // A hive with only its header line, so the settings key is missing.
    root.Root().WriteFile("/etc/brantovik/registry.reg", "REGEDIT4\n");
    auto sheet = OpenSheet();
    auto* options = CardOf<OptionsDlg>(*sheet, 3);
    const std::string install = root.Root().Under("/var/lib/brantovik");
    const std::pair<int, std::string> shown[] = {
        {250, "5"}, {220, "1000"}, {230, "3"}, {300, install + "/news"}, {320, install + "/groups"},
        {340, root.Root().Under("/etc/brantovik")}, {360, install + "/temp"}};
    for (const auto& [id, text] : shown)
      QCOMPARE(options->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id))->text(), QString::fromStdString(text));
    Click(options, ui::kIdOk);
    QCOMPARE(sheet->result(), int(ui::kIdOk));
    const std::string hive = root.ReadFile(root.Config("registry.reg"));
    // UpdateTimer dword:000000b4 is 180 in decimal; ExpirationTime 5 matches the "5" shown in
    // field 250.
    const std::string stored[] = {"\"ExpirationTime\"=dword:00000005", "\"UpdateTimer\"=dword:000000b4",
                                  "\"NewsPath\"=\"" + install + "/news\"", "\"LogLevel\"=dword:00000004"};
    for (const std::string& value : stored)
      QVERIFY2(hive.find(value) != std::string::npos, value.c_str());
  }

  void okAfterAChangeReloadsAndARestartRepeats() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto* system = CardOf<SystemDlg>(*sheet, 0);
    system->findChild<QAbstractButton*>("c260")->click();  // special adapter: a restart
    Click(system, kIdApply);
    // A changed special adapter restarts the service, as Stop then Start, instead of a reload.
    QCOMPARE(root.service.operations, (std::vector<int>{serviceop::kStop, serviceop::kStart}));
    SetEdit(system, 240, "news.other.example");
    Click(system, kIdApply);  // and again at every later Apply of this sheet
    // Two Applies give two Stop/Start pairs, four operations.
    QCOMPARE(root.service.operations.size(), size_t{4});

    // A second sheet, where the adapter was not switched, goes back to a plain reload.
    auto other = OpenSheet();
    // Clearing the log here means only the second sheet's operations are counted.
    root.service.operations.clear();
    SetEdit(CardOf<OptionsDlg>(*other, 3), 250, "7");
    Click(CardOf<OptionsDlg>(*other, 3), ui::kIdOk);
    QCOMPARE(other->result(), int(ui::kIdOk));
    QCOMPARE(root.service.operations, (std::vector<int>{serviceop::kReload}));
  }

  // The special adapter list holds the machine's own addresses, IPv6 ones too, and an IPv6
  // address in its longest form is stored whole.
  void specialAdapterTakesIpv6Addresses() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto* system = CardOf<SystemDlg>(*sheet, 0);
    auto* ip = system->findChild<QComboBox*>("c270");
    QVERIFY(ip);
    // Each address from LocalIpAddresses must already be in the combo.
    for (const std::string& own : LocalIpAddresses())
      QVERIFY2(ip->findText(QString::fromStdString(own)) >= 0, own.c_str());
    // Eight groups of four hex digits and seven colons, 39 characters, the longest textual IPv6
    // form.
    const QString longest = "2001:0db8:1234:5678:9abc:def0:1234:5678";
    ip->addItem(longest);
    ip->setCurrentIndex(ip->count() - 1);
    // Checking c260 selects the special adapter, so the combo's text is stored as UseSpecialIP.
    system->findChild<QAbstractButton*>("c260")->click();
    Click(system, ui::kIdOk);
    QCOMPARE(sheet->result(), int(ui::kIdOk));
    const std::string hive = root.ReadFile(root.Config("registry.reg"));
    QVERIFY2(hive.find("\"UseSpecialIP\"=\"" + longest.toStdString() + "\"") != std::string::npos, hive.c_str());
  }

  void systemPortAboveTheRangeKeepsTheSheetOpen() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto* system = CardOf<SystemDlg>(*sheet, 0);
    // 70000 is above the largest TCP port, 65535.
    SetEdit(system, 230, "70000");
    const std::string before = root.ReadFile(root.Config("registry.reg"));
    Click(system, ui::kIdOk);
    // A result of 0 means OK left the sheet open; one message is shown and the hive is unchanged
    // byte for byte.
    QCOMPARE(sheet->result(), 0);
    QCOMPARE(ui.messages.size(), size_t{1});
    QCOMPARE(root.ReadFile(root.Config("registry.reg")), before);
  }

  void cancelWithChangesAsksAndNoSavesNothing() {
    AppletRoot root;
    FakeUiServices ui;
    // The queued answer is No, for the save question that Cancel asks.
    ui.answers.push_back(ui::kIdNo);
    auto sheet = OpenSheet();
    const std::string before = root.ReadFile(root.Config("registry.reg"));
    SetEdit(CardOf<OptionsDlg>(*sheet, 3), 250, "9");
    sheet->CmCancel();
    QCOMPARE(ui.messages.size(), size_t{1});
    QCOMPARE(ui.messages[0].text, QString("Save your changes ?"));
    QCOMPARE(sheet->result(), int(ui::kIdCancel));
    QCOMPARE(root.ReadFile(root.Config("registry.reg")), before);
    QVERIFY(root.service.operations.empty());
  }

  void remoteLoadShowsTheServiceAndCancelEndsTheSession() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    std::vector<std::string> closedLines;
    auto owned = std::make_unique<RecordingChannel>(closedLines);
    FakeAdminChannel* channel = owned.get();
    // One feed line in the pipe-separated form a remote load returns.
    QueueRemoteLoad(*channel, {"remote.peer|119|theirs||||||||comp.*|0|1|"});
    // The socket takes ownership; `channel` stays usable until the session is dropped.
    admin::SetAdminSocket(std::move(owned));
    sheet->SetData();
    QCOMPARE(sheet->windowTitle(), QString("BRANTOVIK NNTP Server -- <news.remote.example>"));
    QCOMPARE(State().settings.HostName, std::string("news.remote.example"));
    auto* feeds = CardOf<FeedsDlg>(*sheet, 1);
    QCOMPARE(feeds->Model().Items().size(), size_t{1});
    QCOMPARE(feeds->Model().Items()[0].record.name, std::string("remote.peer"));
    // All scripted replies are consumed by the load.
    QVERIFY(channel->replies.empty());
    // Cancel ends the session. RecordingChannel's destructor hands over what was sent, and the
    // last line must be the QUIT.
    sheet->CmCancel();
    QVERIFY(!admin::AdminSocket());
    QVERIFY(!closedLines.empty());
    QCOMPARE(closedLines.back(), std::string("PUTSTREAM QUIT\r\n"));
    QVERIFY(!admin::AdminSocket());
  }

  void remoteApplySendsCardLinesThenSettings() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto owned = std::make_unique<FakeAdminChannel>("news.remote.example");
    FakeAdminChannel* channel = owned.get();
    // Two feeds, a and b; row 1 selected below is b.
    QueueRemoteLoad(*channel, {"a|119|||||||||0|1|", "b|119|||||||||0|1|"});
    admin::SetAdminSocket(std::move(owned));
    sheet->SetData();
    Hooks().editFeed = [](QWidget*, FeedRecord& r) {
      r.description = "changed";
      return true;
    };
    auto* feeds = CardOf<FeedsDlg>(*sheet, 1);
    SelectRow(feeds, 1);
    Click(feeds, 120);
    // Only lines sent from here on are counted.
    channel->sent.clear();
    // Scripted replies for the save; exactly two lines are expected to go out.
    channel->replies.push_back(std::string("200 OK"));
    channel->replies.push_back(std::string(">"));
    Click(feeds, kIdApply);
    QCOMPARE(channel->sent.size(), size_t{2});
    // Only the edited feed b is sent, as a FEED EDIT carrying the new description; a is not sent.
    QCOMPARE(channel->sent[0], std::string("PUTSTREAM FEED EDIT|b|119|changed||||||||0|1|\r\n"));
    QVERIFY(channel->sent[1].starts_with("PUTSTREAM NNTP news.remote.example|"));
    // The remote port goes to RemotePort of this machine; its own Port stays.
    const std::string hive = root.ReadFile(root.Config("registry.reg"));
    // dword:00000077 is 119, the local Port, left as it was.
    QVERIFY(hive.find("\"Port\"=dword:00000077") != std::string::npos);
    QVERIFY(hive.find("\"HostName\"=\"news.local.example\"") != std::string::npos);
    // A remote save sends nothing to the local service.
    QVERIFY(root.service.operations.empty());
    QVERIFY(admin::AdminSocket());
    // The session is dropped here so that later slots start without one.
    admin::SetAdminSocket(nullptr);
  }

  void aSessionLostDuringASaveWritesNothingLocal() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto owned = std::make_unique<FakeAdminChannel>("news.remote.example");
    FakeAdminChannel* channel = owned.get();
    QueueRemoteLoad(*channel, {"a|119|||||||||0|1|"});
    admin::SetAdminSocket(std::move(owned));
    sheet->SetData();
    Hooks().editFeed = [](QWidget*, FeedRecord& r) {
      r.description = "changed";
      return true;
    };
    Hooks().editUser = [](QWidget*, UserRecord& r, std::vector<UserRecord>&) {
      r.description = "changed too";
      return true;
    };
    auto* feeds = CardOf<FeedsDlg>(*sheet, 1);
    // Row 0 of Feeds is a, the only remote feed; row 0 of Users/Groups is edited as well, so the
    // save has two cards to send.
    SelectRow(feeds, 0);
    Click(feeds, 120);
    auto* users = CardOf<UsersDlg>(*sheet, 2);
    SelectRow(users, 0);
    Click(users, 120);
    // These snapshots let the test check each local file byte for byte after the failed save.
    const std::vector<std::string> files{root.Config("users.dat"), root.Config("feeds.dat"), root.Config("registry.reg")};
    std::vector<std::string> before;
    for (const auto& f : files) before.push_back(root.ReadFile(f));
    // Messages from before are cleared, so only the save's message is counted.
    ui.messages.clear();
    channel->peerClosed = true;  // the service drops the connection at the first EDIT
    // OK is pressed on the Users/Groups card but saves every card.
    Click(users, ui::kIdOk);
    QCOMPARE(sheet->result(), 0);  // OK keeps the sheet open
    for (size_t i = 0; i < files.size(); ++i) QCOMPARE(root.ReadFile(files[i]), before[i]);
    QVERIFY(!admin::AdminSocket());
    QCOMPARE(ui.messages.size(), size_t{1});
    QVERIFY(ui.messages[0].text.contains("The connection is broken !"));
    // Every card shows the local data again.
    QCOMPARE(feeds->Model().Items().size(), size_t{2});
    QCOMPARE(feeds->Model().Items()[1].record.name, std::string("peer.example.com"));
    QCOMPARE(users->Model().Items()[0].record.name, std::string("ann"));
    QCOMPARE(State().settings.HostName, std::string("news.local.example"));
    QVERIFY(root.service.operations.empty());
  }

  void aRemoteLoadWithoutTheSettingsEndsTheSession() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    auto owned = std::make_unique<FakeAdminChannel>("news.remote.example");
    FakeAdminChannel* channel = owned.get();
    channel->replies.push_back(std::string("host|only|"));  // not 21 fields
    admin::SetAdminSocket(std::move(owned));
    sheet->SetData();
    // The failed load closes the session, and no settings line is sent afterwards.
    QVERIFY(!admin::AdminSocket());
    QCOMPARE(State().settings.HostName, std::string("news.local.example"));
    QCOMPARE(sheet->windowTitle(), QString("BRANTOVIK NNTP Server -- <local>"));
    for (const std::string& line : channel->sent) QVERIFY(!line.starts_with("PUTSTREAM NNTP"));
  }

  void connectWritesTheRemotePortAndLeavesPort() {
    AppletRoot root;
    FakeUiServices ui;
    auto sheet = OpenSheet();
    int connectedPort = 0;
    // The hook records the port it is given and returns a session whose load is scripted with no
    // records.
    Hooks().connect = [&](const std::string&, int port, const std::string&, const std::string&) {
      connectedPort = port;
      auto channel = std::make_unique<FakeAdminChannel>("news.remote.example");
      QueueRemoteLoad(*channel, {});
      return ConnectResult{std::move(channel), 0};
    };
    // The script fills host, port 563, login and password, then presses OK.
    ui.dialogs.push_back([](UiDialog& d) {
      d.ControlAs<QLineEdit>(100)->setText("news.remote.example");
      d.ControlAs<QLineEdit>(110)->setText("563");
      d.ControlAs<QLineEdit>(200)->setText("root");
      d.ControlAs<QLineEdit>(210)->setText("pw");
      d.ControlAs<QPushButton>(ui::kIdOk)->click();
      return d.result();
    });
    auto* system = CardOf<SystemDlg>(*sheet, 0);
    // Button 110 on the System card opens the connect dialog.
    Click(system, 110);
    QCOMPARE(connectedPort, 563);
    QCOMPARE(system->Text(100), QString("   Connected to 'news.remote.example'"));
    QVERIFY(system->IsEnabled(120));
    const std::string hive = root.ReadFile(root.Config("registry.reg"));
    // dword:00000233 is 563, written to RemotePort; Port stays 0x77, that is 119.
    QVERIFY(hive.find("\"RemotePort\"=dword:00000233") != std::string::npos);
    QVERIFY(hive.find("\"Port\"=dword:00000077") != std::string::npos);
    QVERIFY(hive.find("\"RemoteServer\"=\"news.remote.example\"") != std::string::npos);
    // Button 120 ends the session and brings back the local label.
    Click(system, 120);
    QVERIFY(!admin::AdminSocket());
    QCOMPARE(system->Text(100), QString("   <Local system>"));
  }
};

// QTEST_MAIN builds the application and runs each private slot in the order declared.
QTEST_MAIN(SheetTest)
#include "sheet_qtest.moc"
