// The manager offscreen: the tree of a fixture with hierarchies, create, edit, filter and
// delete locally with the catalogs checked byte for byte, permissions in users.dat, remote mode
// over a fake session, the applet (missing, and a stand-in library), the about box, the
// placement in bvktools.ini and the tool bar's sizes.
#include <dlfcn.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "admindlg/adminchannel.h"
#include "admindlg/fakeadminchannel.h"
#include "common/adminrecords.h"
#include "common/settings.h"
#include "groupmgr/aboutdlg.h"
#include "groupmgr/appletloader.h"
#include "groupmgr/accesslist.h"
#include "groupmgr/editfilterdlg.h"
#include "groupmgr/groupclient.h"
#include "groupmgr/grouppanedlg.h"
#include "groupmgr/newgroupdlg.h"
#include "groupmgr/panecontrol.h"
#include "groupmgr/sdidecframe.h"
#include "groupmgr/tests/groupmgr_fixture.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "testing/clicks.h"
#include "testing/test_root.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::groupmgr;
using bvk::groupmgr::testing::ManagerRoot;
using bvk::ui::FakeUiServices;

namespace {

std::string Encoded(const GroupRecord& r) {
  auto bytes = EncodeGroupRecord(r);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; i < item->childCount(); ++i) {
    if (item->child(i)->text(0) == text) return item->child(i);
  }
  return nullptr;
}

QStringList Children(QTreeWidgetItem* item) {
  QStringList out;
  for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
  return out;
}

TGroupPaneDlg* PaneOf(TGroupClient& client) { return dynamic_cast<TGroupPaneDlg*>(client.Pane()->PaneDialog()); }

// Selects the item along the dotted path, expanding each level.
TGroupPaneDlg* Select(TGroupClient& client, const QString& path) {
  QTreeWidgetItem* item = client.RootItem();
  for (const QString& part : path.split('.')) {
    item->setExpanded(true);
    item = Child(item, part);
    if (!item) return nullptr;
  }
  client.Tree()->setCurrentItem(item);
  return PaneOf(client);
}

void Click(ui::UiControls& c, int id) { c.ControlAs<QAbstractButton>(id)->click(); }

// The item along the dotted path, each level opened as a user opens it.
QTreeWidgetItem* ItemAt(TGroupClient& client, const QString& path) {
  QTreeWidgetItem* item = client.RootItem();
  for (const QString& part : path.split('.')) {
    item->setExpanded(true);
    item = Child(item, part);
    if (!item) return nullptr;
  }
  return item;
}

// Shows the frame and clicks the item of the path in the tree.
TGroupPaneDlg* ClickGroup(TSDIDecFrame& frame, const QString& path) {
  frame.show();
  if (!QTest::qWaitForWindowExposed(&frame)) return nullptr;
  TGroupClient& client = *frame.Client();
  QTreeWidgetItem* item = ItemAt(client, path);
  if (!item) return nullptr;
  bvk::testing::ClickRow(client.Tree(), item);
  return PaneOf(client);
}

// Clicks the row of a list in a shown window.
void ClickRowOf(QTreeWidget* list, int row) {
  QWidget* top = list->window();
  if (!top->isVisible()) {
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
  }
  bvk::testing::ClickRow(list, list->topLevelItem(row));
}

std::string AppletStandIn() { return bvk::testing::BinDir() + "/libgroupmgr_fakeapplet.so"; }

template <typename Fn>
Fn StandInFunction(const char* name) {
  void* module = ::dlopen(AppletStandIn().c_str(), RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<Fn>(::dlsym(module, name)) : nullptr;
}

// The manager's window as the program opens it: it deletes itself when it closes.
TSDIDecFrame* OpenFrame() {
  auto* frame = new TSDIDecFrame;
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->show();
  return frame;
}

}  // namespace

class ManagerTest : public QObject {
  Q_OBJECT

 private:
  static void WriteFixture(ManagerRoot& root) {
    root.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang.c", 3), ManagerRoot::Newsgroup("comp.lang.misc")});
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt"), ManagerRoot::Newsgroup("alt.test", 1)});
    root.WriteUsers({ManagerRoot::User("ann", ""), ManagerRoot::User("bob", "alt"),
                     ManagerRoot::User("staff", "", userflags::kGroup)});
  }

 private slots:
  void init() { admin::SetAdminSocket(nullptr); }

  void treeOfHierarchies() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    QCOMPARE(frame.windowTitle(), QString("BRANTOVIK Newsgroup-Manager -- <local>"));
    GroupItem* top = client.RootItem();
    QCOMPARE(top->text(0), QString("<local>"));
    QCOMPARE(top->Image(), 2);
    QCOMPARE(Children(top), QStringList({"alt", "comp"}));
    auto* comp = static_cast<GroupItem*>(Child(top, "comp"));
    QCOMPARE(comp->Image(), 1);  // comp.cat holds no record named comp
    QCOMPARE(Children(comp), QStringList({"~"}));
    comp->setExpanded(true);
    auto* lang = static_cast<GroupItem*>(Child(comp, "lang"));
    QVERIFY(lang);
    QCOMPARE(lang->Image(), 1);
    lang->setExpanded(true);
    QCOMPARE(Children(lang), QStringList({"c", "misc"}));
    QCOMPARE(static_cast<GroupItem*>(Child(lang, "c"))->Image(), 0);
    QCOMPARE(client.GroupNameOfNode(lang, true), std::string("comp.lang.*"));
    // The root's pane shows "*" and cannot save; a set shows its name with ".*".
    TGroupPaneDlg* pane = Select(client, "comp.lang");
    QVERIFY(pane);
    QCOMPARE(pane->Text(100), QString("comp.lang.*"));
    QVERIFY(!pane->IsEnabled(501));
    pane = Select(client, "comp.lang.c");
    QCOMPARE(pane->Text(100), QString("comp.lang.c"));
    QCOMPARE(pane->Text(501), QString("3 (1-3)"));
    QVERIFY(!pane->IsEnabled(900));
    // Commands: Delete and Properties for an item, not for the root.
    QVERIFY(frame.Action(cmd::kDelete)->isEnabled());
    client.Tree()->setCurrentItem(top);
    QVERIFY(!frame.Action(cmd::kDelete)->isEnabled());
    QVERIFY(!frame.Action(24322)->isEnabled());  // the clipboard commands have no handler
    QVERIFY(!frame.Action(cmd::kDisconnect)->isEnabled());
  }

  void editAndFilterStoreTheCatalogBytes() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    TGroupPaneDlg* pane = Select(client, "comp.lang.c");
    QVERIFY(pane);
    // The service stores an article meanwhile: the save must keep its counters.
    GroupRecord moved = ManagerRoot::Newsgroup("comp.lang.c", 4);
    root.WriteCatalog("comp.cat", {moved, ManagerRoot::Newsgroup("comp.lang.misc")});

    pane->ControlAs<QLineEdit>(110)->setText("C language");
    QVERIFY(pane->IsEnabled(900));
    Click(*pane, 270);  // own expiry
    pane->ControlAs<QLineEdit>(280)->setText("");
    QVERIFY(!pane->IsEnabled(900));  // an empty number of days cannot be saved
    pane->ControlAs<QLineEdit>(280)->setText("12");
    ui.dialogs.push_back([](ui::UiDialog& d) {
      auto& f = dynamic_cast<EditFilterDlg&>(d);
      f.ControlAs<QComboBox>(210)->setCurrentIndex(2);
      f.ControlAs<QComboBox>(220)->setCurrentIndex(1);
      f.ControlAs<QLineEdit>(230)->setText("spam");
      Click(f, 510);
      f.ControlAs<QLineEdit>(515)->setText("junk");
      Click(f, ui::kIdOk);
      return f.result();
    });
    Click(*pane, 310);
    QCOMPARE(pane->Form().Filters()->topLevelItemCount(), 1);
    QCOMPARE(pane->Form().Filters()->topLevelItem(0)->text(1), QString("Copy to junk"));
    Click(*pane, 900);
    QVERIFY(!pane->IsEnabled(900));

    GroupRecord expected = moved;
    expected.description = "C language";
    expected.expiryDays = 12;
    expected.flags |= groupflags::kOwnExpiry;
    expected.filterRules = "Subject:!='spam'~C<junk>";
    auto bytes = root.Bytes(JoinPath(root.GroupDir(), "comp.cat"));
    QVERIFY(bytes);
    QCOMPARE(bytes->substr(0, kGroupRecordSize), Encoded(expected));
    QCOMPARE(bytes->substr(kGroupRecordSize), Encoded(ManagerRoot::Newsgroup("comp.lang.misc")));
  }

  void newGroupAndExistingNames() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    // comp.lang.c lies in a level that was never read: it is refused all the same.
    ui.dialogs.push_back([&](ui::UiDialog& d) {
      auto& n = dynamic_cast<NewGroupDlg&>(d);
      n.ControlAs<QLineEdit>(100)->setText("comp.lang.c");
      Click(n, ui::kIdOk);
      n.ControlAs<QLineEdit>(100)->setText("comp.lang");  // a set of that name may become a group
      n.ControlAs<QLineEdit>(110)->setText("Languages");
      Click(n, 210);  // restricted
      n.Form().Available()->setCurrentItem(n.Form().Available()->topLevelItem(0));  // ann
      Click(n, 620);
      Click(n, ui::kIdOk);
      return n.result();
    });
    client.Tree()->setCurrentItem(client.RootItem());
    client.CmNewGroup();
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.messages[0].text, QString("This newsgroup name already exists !"));
    const auto cat = root.ReadCatalog("comp.cat");
    QCOMPARE(cat.size(), size_t(3));
    QCOMPARE(cat[0].name, std::string("comp.lang"));
    QCOMPARE(cat[0].description, std::string("Languages"));
    QCOMPARE(cat[0].flags, groupflags::kNewsgroup | groupflags::kPosting | groupflags::kRestricted);
    QCOMPARE(cat[0].sizeLimitKb, 5000);
    QCOMPARE(cat[0].expiryDays, 5);
    QCOMPARE(cat[0].createdDate, uint16_t(((1998 - 1980) << 9) | (12 << 5) | 14));
    // Permissions applied at OK: ann is permitted, bob and the group staff are not.
    const auto users = root.ReadUsers();
    QCOMPARE(users[0].accessList, std::string(""));
    QCOMPARE(users[1].accessList, std::string("alt"));
    QCOMPARE(users[2].accessList, std::string("!comp.lang"));
    auto* comp = Child(client.RootItem(), "comp");
    QCOMPARE(static_cast<GroupItem*>(Child(comp, "lang"))->Image(), 0);
  }

  void permissionsOfARestrictedGroup() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupPaneDlg* pane = Select(*frame.Client(), "alt.test");
    QVERIFY(pane);
    QVERIFY(!pane->IsEnabled(600));  // a public group
    Click(*pane, 210);
    QVERIFY(pane->IsEnabled(600));
    QCOMPARE(pane->Form().PermittedNames(), QStringList({"ann", "bob", "staff"}));
    auto* permitted = pane->Form().Permitted();
    permitted->setCurrentItem(permitted->topLevelItem(1));  // bob
    QVERIFY(pane->IsEnabled(630));
    Click(*pane, 630);
    Click(*pane, 900);
    const auto users = root.ReadUsers();
    QCOMPARE(users[0].accessList, std::string(""));
    QCOMPARE(users[1].accessList, std::string("!alt.test;alt"));
    QCOMPARE(users[1].password, std::string("pw-bob"));
    // An empty permitted tree admits nobody.
    pane = Select(*frame.Client(), "alt.test");
    while (permitted = pane->Form().Permitted(), permitted->topLevelItemCount() > 0) {
      permitted->setCurrentItem(permitted->topLevelItem(0));
      Click(*pane, 630);
    }
    Click(*pane, 900);
    for (const auto& u : root.ReadUsers()) QVERIFY2(!IsPermitted("alt.test", u.accessList), u.name.c_str());
  }

  void deleteLocally() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    Select(client, "comp.lang.misc");
    ui.answers = {ui::kIdYes};
    client.CmDeleteGroup();
    QCOMPARE(root.ReadCatalog("comp.cat").size(), size_t(1));
    // A newsgroup with subgroups, No to the subgroups: it becomes a set and stays.
    Select(client, "alt");
    ui.answers = {ui::kIdYes, ui::kIdNo};
    client.CmDeleteGroup();
    auto alt = root.ReadCatalog("alt.cat");
    QCOMPARE(alt.size(), size_t(2));
    QCOMPARE(alt[0].flags & groupflags::kNewsgroup, 0u);
    QCOMPARE(static_cast<GroupItem*>(Child(client.RootItem(), "alt"))->Image(), 1);
    // A set with subgroups, Yes to both: everything below goes.
    Select(client, "comp");
    ui.answers = {ui::kIdYes, ui::kIdYes};
    client.CmDeleteGroup();
    QCOMPARE(root.ReadCatalog("comp.cat").size(), size_t(0));
    QVERIFY(!Child(client.RootItem(), "comp"));
    // No to the first question deletes nothing.
    Select(client, "alt.test");
    ui.answers = {ui::kIdNo};
    client.CmDeleteGroup();
    QCOMPARE(root.ReadCatalog("alt.cat").size(), size_t(2));
  }

  // A leaf clicked in the tree and deleted: one question, default No; No keeps it a newsgroup,
  // Yes deletes it, and no subgroup question comes for a group without subgroups.
  void deletingALeafAsksOnceAndDefaultsToNo() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    QVERIFY(ClickGroup(frame, "alt.test"));
    QVERIFY(frame.Action(cmd::kDelete)->isEnabled());
    frame.Action(cmd::kDelete)->trigger();  // Enter: the default button
    QCOMPARE(ui.messages.size(), size_t(1));
    QVERIFY(ui.messages[0].flags & ui::kMbDefButton2);
    QCOMPARE(root.ReadCatalog("alt.cat").size(), size_t(2));
    ui.answers = {ui::kIdNo};
    frame.Action(cmd::kDelete)->trigger();
    auto alt = root.ReadCatalog("alt.cat");
    QCOMPARE(alt.size(), size_t(2));
    QVERIFY(alt[1].flags & groupflags::kNewsgroup);
    QCOMPARE(ui.messages.size(), size_t(2));
    ui.answers = {ui::kIdYes};
    frame.Action(cmd::kDelete)->trigger();
    QCOMPARE(ui.messages.size(), size_t(3));  // no subgroup question
    alt = root.ReadCatalog("alt.cat");
    QCOMPARE(alt.size(), size_t(1));
    QCOMPARE(alt[0].name, std::string("alt"));
    QVERIFY(!Child(Child(client.RootItem(), "alt"), "test"));
    // A group with subgroups asks both, and the subgroup question defaults to No as well.
    QVERIFY(ClickGroup(frame, "comp.lang"));
    ui.answers = {ui::kIdYes};
    frame.Action(cmd::kDelete)->trigger();
    QCOMPARE(ui.messages.size(), size_t(5));
    QVERIFY(ui.messages[4].flags & ui::kMbDefButton2);
    QCOMPARE(root.ReadCatalog("comp.cat").size(), size_t(2));
  }

  // The mouse alone edits and removes the only filter rule, and moves users between the
  // permission lists, in the pane and in the new-group dialog.
  void clickedRowsEnableTheirButtons() {
    ManagerRoot root;
    GroupRecord filtered = ManagerRoot::Newsgroup("alt.test", 1);
    filtered.filterRules = "Subject:=='spam'~D";
    filtered.flags |= groupflags::kRestricted;
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt"), filtered});
    root.WriteUsers({ManagerRoot::User("ann", ""), ManagerRoot::User("bob", "")});
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupPaneDlg* pane = ClickGroup(frame, "alt.test");
    QVERIFY(pane);
    pane->Form().ShowTab(1);
    QTreeWidget* filters = pane->Form().Filters();
    QCOMPARE(filters->topLevelItemCount(), 1);
    QVERIFY(!pane->IsEnabled(320));
    ClickRowOf(filters, 0);
    QVERIFY(pane->IsEnabled(320));
    QVERIFY(pane->IsEnabled(330));
    ui.dialogs.push_back([](ui::UiDialog& d) { return d.result(); });  // Edit opens the rule, Cancel
    QTest::mouseClick(pane->Control(320), Qt::LeftButton);
    QCOMPARE(ui.dialogsRun, 1);
    QTest::mouseClick(pane->Control(330), Qt::LeftButton);
    QCOMPARE(filters->topLevelItemCount(), 0);

    pane->Form().ShowTab(2);
    QTreeWidget* permitted = pane->Form().Permitted();
    QCOMPARE(permitted->topLevelItemCount(), 2);
    ClickRowOf(permitted, 1);  // bob
    QVERIFY(pane->IsEnabled(630));
    QTest::mouseClick(pane->Control(630), Qt::LeftButton);
    QCOMPARE(pane->Form().PermittedNames(), QStringList({"ann"}));
    ClickRowOf(pane->Form().Available(), 0);
    QVERIFY(pane->IsEnabled(620));

    ui.dialogs.push_back([&ui](ui::UiDialog& d) {
      auto& n = dynamic_cast<NewGroupDlg&>(d);
      n.Form().ShowTab(2);
      Click(n, 210);  // restricted
      ClickRowOf(n.Form().Available(), 0);
      const bool enabled = n.IsEnabled(620);
      ui.answers.push_back(ui::kIdNo);  // not saved
      d.reject();
      return enabled ? ui::kIdOk : ui::kIdCancel;
    });
    frame.Client()->CmNewGroup();
    QCOMPARE(ui.dialogsRun, 2);
  }

  // The permissions of a new group are written after the group is stored; a list that cannot
  // be stored is reported, not taken as success.
  void newGroupPermissionsFollowTheStoredGroup() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    client.Users();  // the cache holds bob, who is gone from the file before OK
    root.WriteUsers({ManagerRoot::User("ann", ""), ManagerRoot::User("staff", "", userflags::kGroup)});
    ui.dialogs.push_back([&](ui::UiDialog& d) {
      auto& n = dynamic_cast<NewGroupDlg&>(d);
      n.ControlAs<QLineEdit>(100)->setText("alt.private");
      Click(n, 210);  // restricted: nobody permitted
      Click(n, ui::kIdOk);
      return n.result();
    });
    client.Tree()->setCurrentItem(client.RootItem());
    client.CmNewGroup();
    QCOMPARE(root.ReadCatalog("alt.cat").size(), size_t(3));
    QCOMPARE(root.ReadUsers()[0].accessList, std::string("!alt.private"));
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.messages[0].text, QString("The newsgroup access list of bob could not be stored."));

    // A group that cannot be stored gives nobody a permission for it.
    MakeDirectories(JoinPath(root.GroupDir(), "zz.cat"));  // its catalog cannot be written
    const auto usersBefore = root.Bytes(UsersFilePath());
    ui.messages.clear();
    ui.dialogs.push_back([&](ui::UiDialog& d) {
      auto& n = dynamic_cast<NewGroupDlg&>(d);
      n.ControlAs<QLineEdit>(100)->setText("zz.private");
      Click(n, 210);
      Click(n, ui::kIdOk);
      return n.result();
    });
    client.CmNewGroup();
    QVERIFY(!ui.messages.empty());
    QCOMPARE(root.Bytes(UsersFilePath()), usersBefore);
  }

  void changedPaneAsksBeforeItIsReplaced() {
    ManagerRoot root;
    WriteFixture(root);
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    TGroupPaneDlg* pane = Select(client, "comp.lang.c");
    pane->ControlAs<QLineEdit>(110)->setText("changed");
    ui.answers = {ui::kIdCancel};
    Select(client, "comp.lang.misc");
    QCOMPARE(PaneOf(client), pane);  // Cancel keeps the changes in view
    QCOMPARE(ui.messages.back().text, QString("The current record was changed. Would you like to save it ?"));
    ui.answers = {ui::kIdYes};
    client.Tree()->setCurrentItem(client.RootItem());
    QCOMPARE(root.ReadCatalog("comp.cat")[0].description, std::string("changed"));
    // Only the subgroup box: nothing to save.
    pane = Select(client, "comp.lang.misc");
    Click(*pane, 910);
    QVERIFY(!pane->IsModified());
  }

  void remoteModeOverASession() {
    ManagerRoot root;
    WriteFixture(root);
    const auto before = root.Bytes(JoinPath(root.GroupDir(), "comp.cat"));
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    auto owned = std::make_unique<admin::FakeAdminChannel>("news.example.org");
    admin::FakeAdminChannel* channel = owned.get();
    GroupRecord remoteGroup = ManagerRoot::Newsgroup("misc", 0);
    channel->replies = {FormatGroupListingEntry("misc", remoteGroup) + "|||", std::string("200 OK")};
    admin::SetAdminSocket(std::move(owned));
    client.RefreshTree();
    QCOMPARE(frame.windowTitle(), QString("BRANTOVIK Newsgroup-Manager -- <news.example.org>"));
    QCOMPARE(Children(client.RootItem()), QStringList({"misc"}));
    TGroupPaneDlg* pane = Select(client, "misc");
    QVERIFY(pane);
    QVERIFY(!frame.Action(cmd::kDelete)->isEnabled());
    QVERIFY(frame.Action(cmd::kDisconnect)->isEnabled());
    QVERIFY(!pane->IsEnabled(600));  // access lists do not travel on the channel
    Click(*pane, 210);
    QVERIFY(!pane->IsEnabled(600));
    pane->ControlAs<QLineEdit>(110)->setText("x");
    Click(*pane, 900);
    QCOMPARE(channel->sent.size(), size_t(2));
    QVERIFY(channel->sent[1].starts_with("PUTSTREAM GROUP EDIT|misc|x|"));
    // The session drops during the next save: nothing is written here, and the tree is local
    // again (the channel is gone with the session).
    pane->ControlAs<QLineEdit>(110)->setText("y");
    Click(*pane, 900);
    QCOMPARE(ui.messages.size(), size_t(1));
    QVERIFY(!admin::AdminSocket());
    QCoreApplication::processEvents();
    QCOMPARE(Children(client.RootItem()), QStringList({"alt", "comp"}));
    QCOMPARE(root.Bytes(JoinPath(root.GroupDir(), "comp.cat")), before);
    QVERIFY(!PathExists(JoinPath(root.GroupDir(), "misc.cat")));
    QCOMPARE(root.ReadUsers()[1].accessList, std::string("alt"));
  }

  void appletMissingAndStandIn() {
    ManagerRoot root;
    FakeUiServices ui;
    TSDIDecFrame frame;
    TGroupClient& client = *frame.Client();
    client.SetAppletPath(root.GroupDir() + "/libbvkctl.so");
    client.CmControlPanel();
    QCOMPARE(ui.messages.size(), size_t(1));
    QVERIFY(ui.messages[0].text.startsWith("The control panel library " + QString::fromStdString(root.GroupDir())));
    QVERIFY(client.AppletPath().ends_with("/libbvkctl.so"));
    QVERIFY(DefaultAppletPath().starts_with(bvk::testing::BinDir()));

    auto reset = StandInFunction<void (*)(int)>("FakeAppletReset");
    auto calls = StandInFunction<const char* (*)()>("FakeAppletCalls");
    QVERIFY2(reset && calls, "the stand-in applet library is missing");
    reset(1);
    client.SetAppletPath(AppletStandIn());
    client.CmControlPanel();
    QCOMPARE(QString(calls()), QString("1,2,8,5,6,7"));
    QCOMPARE(ui.messages.size(), size_t(1));
  }

  void closingWhileTheSheetRunsClosesBoth() {
    ManagerRoot root;
    FakeUiServices ui;
    TSDIDecFrame* frame = OpenFrame();
    QPointer<TSDIDecFrame> alive(frame);
    auto reset = StandInFunction<void (*)(int)>("FakeAppletReset");
    auto calls = StandInFunction<const char* (*)()>("FakeAppletCalls");
    QVERIFY(reset && calls);
    reset(0);
    frame->Client()->SetAppletPath(AppletStandIn());
    QTimer::singleShot(50, frame, [frame] { frame->close(); });
    frame->Client()->CmControlPanel();  // returns once the sheet has closed
    QCOMPARE(QString(calls()), QString("1,2,8,5,6,7"));
    QVERIFY(alive);  // the close waits until CPlApplet has returned
    QTRY_VERIFY(!alive);
  }

  // The real control panel inside the manager: the manager stays usable while the sheet is
  // open, a second Control Panel command raises the open sheet instead of starting another, and
  // the manager's close box closes both.
  void theRealSheetLeavesTheManagerUsable() {
    ManagerRoot root;
    FakeUiServices ui;
    TSDIDecFrame* frame = OpenFrame();
    QPointer<TSDIDecFrame> alive(frame);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    frame->Client()->SetAppletPath(DefaultAppletPath());
    // The library's own sheet, and every dialog open besides the manager.
    auto sheet = [] { return FindAppletSheet(::dlopen(DefaultAppletPath().c_str(), RTLD_NOW | RTLD_NOLOAD)); };
    auto sheets = [] {
      int n = 0;
      for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() && qobject_cast<QDialog*>(w);
      return n;
    };
    int seen = -1;
    QString blockedBy;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (waited.elapsed() > 20000) {  // no sheet came: end the test's wait
        poll.stop();
        frame->close();
        return;
      }
      if (QWidget* modal = QApplication::activeModalWidget()) {
        blockedBy = modal->windowTitle();  // the manager would not be usable
        modal->close();
        return;
      }
      if (!sheet() || !sheet()->isVisible()) return;
      poll.stop();
      frame->Action(cmd::kControlPanel)->trigger();
      QCoreApplication::processEvents();
      seen = sheets();
      frame->close();  // the close box
    });
    poll.start();
    frame->Client()->CmControlPanel();
    poll.stop();
    QCOMPARE(blockedBy, QString());
    QCOMPARE(seen, 1);
    QTRY_VERIFY(!alive);
    QCOMPARE(sheets(), 0);
  }

  // The filter dialog's lists are as wide as their longest entries.
  void filterListsShowTheirWholeEntries() {
    FakeUiServices ui;
    std::string rule;
    EditFilterDlg dialog(nullptr, rule);
    dialog.Setup();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int id : {210, 220}) {
      auto* combo = dialog.ControlAs<QComboBox>(id);
      int widest = 0;
      for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
      QVERIFY2(combo->width() > widest, qPrintable(QString("%1: %2 <= %3").arg(id).arg(combo->width()).arg(widest)));
    }
  }

  void aboutBoxShowsTheVersion() {
    FakeUiServices ui;
    TAboutDlg about(nullptr);
    about.Setup();
    QCOMPARE(about.Text(900), QString("Version 1.00"));  // as the control panel's Info card
  }

  void placementInTheToolsIni() {
    ManagerRoot root;
    FakeUiServices ui;
    const QString ini = QString::fromStdString(ToolsIniPath());
    QVERIFY(ini.startsWith(QString::fromStdString(root.ConfigDir()).section('/', 0, 2)));
    {
      TSDIDecFrame frame;
      frame.show();
      frame.close();
    }
    Profile file(ToolsIniPath());
    const QStringList numbers = QString::fromStdString(file.GetString("BVKGROUP", "Window", "")).split(' ');
    QCOMPARE(numbers.size(), 5);
    QCOMPARE(numbers[4], QString("5"));
    QVERIFY(file.Write("BVKGROUP", "Window", "10 20"));
    TSDIDecFrame placed;
    QCOMPARE(placed.pos(), QPoint(10, 20));
    QCOMPARE(placed.ShowCommand(), 1);
    QVERIFY(file.Write("BVKGROUP", "Window", "10 20 700 500 3"));
    TSDIDecFrame maximised;
    QCOMPARE(maximised.ShowCommand(), 3);
    QVERIFY(file.Write("BVKGROUP", "Window", std::nullopt));
    QCOMPARE(TSDIDecFrame(7).ShowCommand(), 7);
    QCOMPARE(TSDIDecFrame(5).ShowCommand(), 1);
  }

  // The frame keeps its key of the shared file and nothing else: the notifier's values keep
  // ";" and "," as they stand, and a placement read back and written again does not move.
  void placementKeepsTheSharedFileAndDoesNotCreep() {
    ManagerRoot root;
    FakeUiServices ui;
    const std::string ini = ToolsIniPath();
    MakeDirectories(DirName(ini));
    Profile shared(ini);
    QVERIFY(shared.Write("Tidewell", "Groups", "alt.test;comp.lang.c,misc"));
    QVERIFY(shared.Write("Tidewell", "Sound", "/usr/share/sounds/a b;c.wav"));
    QVERIFY(shared.Write("BVKGROUP", "Window", "40 60 700 500 5"));
    for (int start = 0; start < 3; ++start) {
      TSDIDecFrame frame;
      frame.ShowAsPlaced();
      QVERIFY(QTest::qWaitForWindowExposed(&frame));
      QCOMPARE(frame.frameGeometry().topLeft(), QPoint(40, 60));
      frame.close();
    }
    QCOMPARE(shared.GetString("BVKGROUP", "Window", ""), std::string("40 60 700 500 5"));
    // Under a window manager the frame has decorations: a title of 20 and borders of 2 pixels.
    // The text holds the frame's rectangle, which is where the frame is placed again.
    const QRect inner(42, 80, 696, 458);
    const QRect frameRect(40, 60, 700, 480);
    QCOMPARE(PlacementText(frameRect, inner, inner, false), std::string("40 60 700 480 5"));
    QCOMPARE(PlacementText(QRect(0, 0, 800, 600), QRect(2, 20, 796, 578), inner, true),
             std::string("40 60 700 480 3"));
    QCOMPARE(shared.GetString("Tidewell", "Groups", ""), std::string("alt.test;comp.lang.c,misc"));
    QCOMPARE(shared.GetString("Tidewell", "Sound", ""), std::string("/usr/share/sounds/a b;c.wav"));
  }

  // The tool bar's font is 10 points, and a disabled glyph is embossed from its dark parts: a
  // page's white face is not filled in, so the glyph never becomes a grey square.
  void toolBarFontAndDisabledGlyphs() {
    ManagerRoot root;
    FakeUiServices ui;
    TSDIDecFrame frame;
    QCOMPARE(frame.ToolBar()->font().pointSize(), 10);
    QImage page(20, 20, QImage::Format_ARGB32);
    page.fill(Qt::white);
    for (int i = 0; i < 20; ++i) page.setPixel(i, 0, qRgb(0, 0, 0));
    const QImage mask = EmbossMask(page);
    int opaque = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) opaque += qAlpha(mask.pixel(x, y)) != 0;
    QCOMPARE(opaque, 20);

    frame.Client()->Tree()->setCurrentItem(frame.Client()->RootItem());
    QVERIFY(!frame.Action(cmd::kProperties)->isEnabled());
    auto* button = frame.ToolBar()->findChild<TButtonGadget97*>(QStringLiteral("tool%1").arg(cmd::kProperties));
    QVERIFY(button);
    const QImage shot = button->grab().toImage();
    const QRgb face = shot.pixel(1, 1);
    int drawn = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) drawn += shot.pixel(x, y) != face;
    QVERIFY2(drawn < shot.width() * shot.height() / 2, qPrintable(QString::number(drawn)));
  }

  void toolBarSizes() {
    ManagerRoot root;
    FakeUiServices ui;
    TSDIDecFrame frame;
    QList<TButtonGadget97*> buttons;
    for (QToolButton* b : frame.ToolBar()->findChildren<QToolButton*>()) {
      if (auto* gadget = dynamic_cast<TButtonGadget97*>(b)) buttons << gadget;
    }
    QCOMPARE(buttons.size(), 6);
    QCOMPARE(buttons[0]->sizeHint(), QSize(23, 23));  // the 18 x 18 glyphs of Connect, Disconnect
    QCOMPARE(buttons[2]->sizeHint(), QSize(25, 25));
    QList<TSeparatorGadget97*> separators;
    for (QWidget* w : frame.ToolBar()->findChildren<QWidget*>()) {
      if (auto* gadget = dynamic_cast<TSeparatorGadget97*>(w)) separators << gadget;
    }
    QCOMPARE(separators.size(), 3);
    QCOMPARE(separators[0]->sizeHint(), QSize(10, 20));
    QCOMPARE(separators[0]->GrooveX(), 5);
    QCOMPARE(frame.ToolBar()->LargestGadgetHeight(), 25);
  }
};

QTEST_MAIN(ManagerTest)
#include "manager_qtest.moc"
