// The editors offscreen through the contract's functions: each opens on a fixture record, is
// changed and confirmed or cancelled by a script, and the record bytes are compared.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include <fstream>

#include "admindlg/fakeadminchannel.h"
#include "applet/editors/editorseams.h"
#include "applet/editors/feeddialogs.h"
#include "applet/editors/editorsextra.h"
#include "applet/editors/grouptree.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "testing/clicks.h"
#include "testing/test_root.h"
#include "uikit/fakeuiservices.h"
#include "uikit/uidialog.h"

using namespace bvk;
using ui::UiDialog;

namespace {

// Goes through the button's own click(), which emits the same signals as a user's click, so
// scripts can drive a dialog that was never shown.
void Click(UiDialog& d, int id) { d.ControlAs<QAbstractButton>(id)->click(); }
// setText fires the field's change signal, so the dialog's checks react to it; the
// IsEnabled(kIdOk) reads after a Type depend on this.
void Type(UiDialog& d, int id, const char* text) { d.ControlAs<QLineEdit>(id)->setText(text); }
// Makes the given top-level row current by index, the way the move buttons expect a selection
// before they are clicked.
void Select(UiDialog& d, int tree, int row) {
  auto* t = d.ControlAs<QTreeWidget>(tree);
  t->setCurrentItem(t->topLevelItem(row));
}

// A pull feed with headers-only, two patterns, one task and the bit 0x80000, which no editor
// control owns, so a test can see that bit survive a store.
FeedRecord PullFeed() {
  FeedRecord r;
  r.name = "news.peer.example";
  r.port = 119;
  r.description = "Upstream";
  r.flags = feedflags::kPull | feedflags::kNoPosting | feedflags::kHeadersOnly | 0x80000;
  r.schedule = "0" "00000" "127" "0";
  r.list = "comp.*;!comp.lang.c";
  r.articleLimit = 300;
  return r;
}

// Shows the dialog and clicks a row of one of its trees, then a button, with the mouse.
void ClickRow(UiDialog& d, int tree, int row) {
  // Real mouse clicks need a mapped window, so the dialog is shown and exposed once; later calls
  // find it visible and skip this.
  if (!d.isVisible()) {
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
  }
  auto* t = d.ControlAs<QTreeWidget>(tree);
  // Qualified because the unqualified name would find this file's own ClickRow first and never
  // reach the shared helper.
  bvk::testing::ClickRow(t, t->topLevelItem(row));
}
// Sends a real mouse press and release to the control's centre, unlike Click, so it is used only
// after ClickRow has shown the dialog.
void ClickButton(UiDialog& d, int id) { QTest::mouseClick(d.Control(id), Qt::LeftButton); }
// First-column text of each top-level row, in tree order, so a test can compare a list's contents
// with a QStringList.
QStringList Rows(UiDialog& d, int tree) {
  QStringList out;
  auto* t = d.ControlAs<QTreeWidget>(tree);
  for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
  return out;
}

// Comparing the encoded bytes catches any field or bit that differs, including ones no control
// shows.
bool SameBytes(const FeedRecord& a, const FeedRecord& b) { return EncodeFeedRecord(a) == EncodeFeedRecord(b); }
bool SameBytes(const UserRecord& a, const UserRecord& b) { return EncodeUserRecord(a) == EncodeUserRecord(b); }

}  // namespace

class EditorsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::TestRoot> root_;

 private slots:
  // Each test gets a fresh root and cleanup drops it, so a file written by one test, such as the
  // users file below, cannot reach the next.
  void init() { root_ = std::make_unique<testing::TestRoot>(); }
  void cleanup() { root_.reset(); }

  void feedCancelLeavesTheRecordAndOkKeepsUnshownBits() {
    ui::FakeUiServices fake;
    EditorContext context{fake};
    FeedRecord record = PullFeed();
    const FeedRecord original = record;
    // The first script renames and then cancels; the record must come back byte for byte as it
    // was.
    fake.dialogs.push_back([](UiDialog& d) {
      Type(d, 210, "renamed.example");
      Click(d, ui::kIdCancel);
      return d.result();
    });
    QVERIFY(!EditFeed(nullptr, record, context));
    QVERIFY(SameBytes(record, original));

    // A script returns 2 when a set-up check fails; 2 is not a confirmed result, so EditFeed then
    // reports false and the QVERIFY fails.
    fake.dialogs.push_back([](UiDialog& d) {
      // Set-up from the record.
      if (d.Text(210) != "news.peer.example" || !d.Checked(510) || d.Checked(530)) return 2;
      // The record's list "comp.*;!comp.lang.c" gives two pattern rows.
      if (d.ControlAs<QTreeWidget>(620)->topLevelItemCount() != 2) return 2;
      if (d.IsEnabled(520) != true || d.IsEnabled(550)) return 2;
      Click(d, 530);   // full articles
      Click(d, 540);   // with the limit
      Type(d, 550, "40");
      Type(d, 630, "alt.test");
      Click(d, 640);
      Click(d, ui::kIdOk);
      return d.result();
    });
    QVERIFY(EditFeed(nullptr, record, context));
    // Only headers-only is cleared and the limit bit set; 0x80000 and every other bit come through
    // from the original.
    FeedRecord expected = original;
    expected.flags = (original.flags & ~feedflags::kHeadersOnly) | feedflags::kArticleLimit;
    expected.articleLimit = 40;
    // The pattern typed in 630 and added with 640 is appended after the existing ones with a ';'
    // separator.
    expected.list = "comp.*;!comp.lang.c;alt.test";
    QVERIFY(SameBytes(record, expected));
  }

  void feedStampTextsGateOkAndOnlyChangedStampsAreWritten() {
    ui::FakeUiServices fake;
    admin::FakeAdminChannel channel;
    EditorContext context{fake, &channel};
    // One reply per request in order: two stamp queries, the second holding a nonzero stamp, the
    // dial-up list, then the store's acknowledgement.
    channel.replies = {"OK 0 0\r\n", "OK 9522 12345\r\n", "|\r\n", "200 OK"};
    FeedRecord record = PullFeed();
    fake.dialogs.push_back([](UiDialog& d) {
      // After 465 is clicked, the time (475) and date (470) texts gate OK: a one-digit hour and 31
      // February each disable it until valid texts are typed.
      Click(d, 465);
      Type(d, 475, "9:30");
      const bool shortTimeRefused = !d.IsEnabled(ui::kIdOk);
      Type(d, 475, "09:30");
      Type(d, 470, "31.02.2024");
      const bool badDateRefused = !d.IsEnabled(ui::kIdOk);
      Type(d, 470, "14.12.1998");
      if (!shortTimeRefused || !badDateRefused || !d.IsEnabled(ui::kIdOk)) return 2;
      Click(d, ui::kIdOk);
      return d.result();
    });
    QVERIFY(EditFeed(nullptr, record, context));
    // Two queries, the dial-up list, then one store: the groups stamp only.
    QCOMPARE(channel.sent.size(), size_t(4));
    QVERIFY(channel.sent[0].starts_with("GETSTREAM STAMP "));
    QCOMPARE(QString::fromStdString(channel.sent[3]).left(29), QString("PUTSTREAM STAMP news.peer.exa"));
    QVERIFY(channel.sent[3].find("|0|") != std::string::npos);
  }

  // A remote client entry lists the service's users and groups (GETSTREAM USER #n), keeps the
  // names it permits, and the mouse moves a user across; a new remote entry takes the create
  // options of the service's Flags, not this machine's.
  void remoteClientEntryListsTheServiceUsersAndKeepsItsNames() {
    ui::FakeUiServices fake;
    admin::FakeAdminChannel channel;
    EditorContext context{fake, &channel};
    // One reply per GETSTREAM USER #n; the all-empty third line ends the listing, which is why
    // exactly three requests are expected.
    channel.replies = {"ann||Ann||||0|\r\n", "staff||Staff||||1|\r\n", "||||||0|\r\n"};
    FeedRecord entry;
    entry.name = "10.*";
    entry.flags = feedflags::kClient;
    entry.list = "STAFF";
    QStringList available, permitted;
    bool addEnabled = false;
    fake.dialogs.push_back([&](UiDialog& d) {
      // Click toggles, so 150 is clicked only when unchecked, leaving it checked either way.
      if (!d.Checked(150)) Click(d, 150);  // login required
      available = Rows(d, 200);
      permitted = Rows(d, 210);
      // The real click on the ann row is what enables Add (220); its state is recorded before Add
      // is pressed.
      ClickRow(d, 200, 0);  // ann
      addEnabled = d.IsEnabled(220);
      ClickButton(d, 220);
      Click(d, ui::kIdOk);
      return d.result();
    });
    QVERIFY(EditClientEntry(nullptr, entry, context));
    QCOMPARE(channel.sent, (std::vector<std::string>{"GETSTREAM USER #0\r\n", "GETSTREAM USER #1\r\n",
                                                      "GETSTREAM USER #2\r\n"}));
    QCOMPARE(available, QStringList{"ann"});
    QCOMPARE(permitted, QStringList{"staff"});
    QVERIFY(addEnabled);
    // The permitted name keeps the service's spelling "staff" from the record's "STAFF", and ann
    // is appended after it.
    QCOMPARE(entry.list, std::string("staff;ann"));

    // New records: the service's create options, both ways against this machine's.
    ServiceSettings local = *Settings();
    for (uint32_t serviceFlags : {0u, uint32_t(flags::kCreateGroups)}) {
      // Local flags are always the opposite of serviceFlags, so checkbox 170 can match the
      // expected value only if it comes from the service.
      local.Flags = serviceFlags ? 0u : uint32_t(flags::kCreateGroups);
      ReplaceSettings(local);
      channel.replies = {"||||||0|\r\n"};
      context.serviceFlags = serviceFlags;
      FeedRecord fresh;
      // Starts at the wrong answer, so a script that never runs fails the QCOMPARE below.
      bool create = !serviceFlags;
      fake.dialogs.push_back([&](UiDialog& d) {
        create = d.Checked(170);
        return int(ui::kIdCancel);
      });
      QVERIFY(!EditClientEntry(nullptr, fresh, context));
      QCOMPARE(create, serviceFlags != 0);
    }
    // A session lost while the users load opens no editor, so no name can be dropped.
    channel.replies = {"ann||Ann||||0|\r\n", std::nullopt};
    // Remembered so the check below proves no dialog was run after the lost session.
    const int run = fake.dialogsRun;
    QVERIFY(!EditClientEntry(nullptr, entry, context));
    QCOMPARE(fake.dialogsRun, run);
    QCOMPARE(entry.list, std::string("staff;ann"));
  }

  // Labels show their mnemonic and Alt with it reaches the field; the schedule and user lists
  // draw their icons; the import editor's Directory field shows a whole path.
  void mnemonicsIconsAndWholeTexts() {
    ui::FakeUiServices fake;
    EditorContext context{fake};
    FeedRecord record = PullFeed();
    QString focused;  // the object name of the field Alt+H reached
    bool taskIcon = false;
    fake.dialogs.push_back([&](UiDialog& d) {
      d.show();
      if (!QTest::qWaitForWindowExposed(&d)) return 2;
      // Alt+H goes through the label's mnemonic to its buddy field; the object name of whatever
      // has focus is then recorded.
      QTest::keyClick(&d, Qt::Key_H, Qt::AltModifier);  // "Source &host:"
      if (QWidget* w = QApplication::focusWidget()) focused = w->objectName();
      // Controls are found by the object name "c" followed by their id, as c410 and c210 show.
      auto* tasks = d.findChild<QTreeWidget*>("c410");
      taskIcon = tasks && tasks->topLevelItemCount() > 0 && !tasks->topLevelItem(0)->icon(0).isNull();
      return 2;
    });
    EditFeed(nullptr, record, context);
    QCOMPARE(focused, QString("c210"));
    QVERIFY(taskIcon);

    FeedRecord import;
    import.flags = feedflags::kImport;
    const QString path = "/var/spool/brantovik/import/incoming";
    // needed starts above shown, so a script that returns early fails the width check.
    int shown = 0, needed = 1;
    fake.dialogs.push_back([&](UiDialog& d) {
      d.show();
      if (!QTest::qWaitForWindowExposed(&d)) return 2;
      auto* directory = d.ControlAs<QLineEdit>(200);
      // The field's width is compared with the text's advance in its own font, so the check holds
      // whatever font the platform uses.
      shown = directory->width();
      needed = directory->fontMetrics().horizontalAdvance(path);
      return 2;
    });
    EditImportFeed(nullptr, import, context);
    QVERIFY2(shown > needed, qPrintable(QString("%1 <= %2").arg(shown).arg(needed)));

    std::vector<UserRecord> users(2);
    users[0].name = "ann";
    users[1].name = "staff";
    users[1].flags = userflags::kGroup;
    FeedRecord entry;
    entry.flags = feedflags::kClient;
    entry.name = "*";
    // Built directly from a user list rather than from the users file or a channel; Setup fills
    // the trees without showing the dialog.
    editors::ClientFeedDlg dialog(nullptr, entry, users, fake);
    dialog.Setup();
    auto* available = dialog.ControlAs<QTreeWidget>(200);
    QCOMPARE(available->topLevelItemCount(), 2);
    // A plain user and a group must both get an icon.
    for (int i = 0; i < 2; ++i) QVERIFY(!available->topLevelItem(i)->icon(0).isNull());
  }

  void feedOfAnotherKindOpensNoEditor() {
    ui::FakeUiServices fake;
    EditorContext context{fake};
    FeedRecord record;
    record.flags = feedflags::kExport;
    // An export feed is neither a pull, client nor import kind; EditFeed refuses it with one
    // message and runs no dialog.
    QVERIFY(!EditFeed(nullptr, record, context));
    QCOMPARE(fake.dialogsRun, 0);
    QCOMPARE(fake.messages.size(), size_t(1));
  }

  void scheduleEditorRunsNestedAndTooLongListsAreRefused() {
    ui::FakeUiServices fake;
    EditorContext context{fake};
    FeedRecord record = PullFeed();
    // 46 timers of 10 characters joined by ';' make 46 * 11 - 1 = 505 characters, under 512, so
    // JoinList returns a value here.
    std::vector<std::string> many(46, "0" "00000" "127" "0");
    record.schedule = *editors::JoinList(many, 512);
    // The outer script queues the nested one, so it is the next dialog run when Add (420) opens
    // the schedule editor through the fake services.
    fake.dialogs.push_back([&fake](UiDialog& d) {
      fake.dialogs.push_back([](UiDialog& task) {  // the nested schedule editor
        Click(task, 300);
        task.ControlAs<QLineEdit>(310)->setText("30");
        Click(task, ui::kIdOk);
        return task.result();
      });
      Click(d, 420);
      // With 47 tasks the store fails, the dialog stays open with no OK result, and the one
      // message counted below is shown.
      Click(d, ui::kIdOk);  // 47 tasks do not fit
      const bool refused = d.result() != ui::kIdOk;
      // Removing the first task brings the count back to 46, so the second OK succeeds and the
      // added task ends up last.
      Select(d, 410, 0);
      Click(d, 440);
      Click(d, ui::kIdOk);
      return refused ? d.result() : 2;
    });
    QVERIFY(EditFeed(nullptr, record, context));
    QCOMPARE(fake.dialogsRun, 2);
    QCOMPARE(fake.messages.size(), size_t(1));
    std::vector<std::string> timers = SplitTimerList(record.schedule);
    QCOMPARE(timers.size(), size_t(46));
    TimerSpec added;
    QVERIFY(DecodeTimer(added, timers.back()));
    QCOMPARE(added.periodic, 1);
    QCOMPARE(added.interval, 30);
  }

  void clientEntryKeepsForeignBitsAndPermitsIgnoringCase() {
    // A users file with "Bob" and a group "staff" that also carries kNtSecurity.
    root_->WriteFile("/etc/brantovik/users.dat", [] {
      UserRecord bob;
      bob.name = "Bob";
      UserRecord staff;
      staff.name = "staff";
      staff.flags = userflags::kGroup | userflags::kNtSecurity;
      return EncodeUserRecord(bob) + EncodeUserRecord(staff);
    }());
    ui::FakeUiServices fake;
    EditorContext context{fake};
    FeedRecord record;
    record.name = "*.example.org";
    record.flags = feedflags::kClient | feedflags::kLogin | 0x80000;
    // "bob" matches the user "Bob" ignoring case; "gone" names no user, so it is not kept.
    record.list = "bob;gone";
    const FeedRecord original = record;
    fake.dialogs.push_back([](UiDialog& d) {
      auto* permitted = d.ControlAs<QTreeWidget>(210);
      auto* available = d.ControlAs<QTreeWidget>(200);
      // Each tree must hold one row: Bob permitted, staff available.
      if (permitted->topLevelItemCount() != 1 || available->topLevelItemCount() != 1) return 2;
      if (editors::ImageOf(available->topLevelItem(0)) != 2) return 2;
      Select(d, 200, 0);
      Click(d, 220);
      Click(d, 110);  // posting no longer allowed
      Click(d, ui::kIdOk);
      return d.result();
    });
    QVERIFY(EditClientEntry(nullptr, record, context));
    FeedRecord expected = original;
    // Permitted names are stored in the users' own spelling, Bob then the added staff.
    expected.list = "Bob;staff";
    // Unchecking 110 sets kNoPosting, so that control reads as the inverse of its bit.
    expected.flags |= feedflags::kNoPosting;
    QVERIFY(SameBytes(record, expected));

    fake.dialogs.push_back([](UiDialog& d) {
      // An empty name disables OK; the cancel must leave the record as the first edit stored it.
      Type(d, 100, "");
      const bool refused = !d.IsEnabled(ui::kIdOk);
      Click(d, ui::kIdCancel);
      return refused ? d.result() : 1;
    });
    QVERIFY(!EditClientEntry(nullptr, record, context));
    QVERIFY(SameBytes(record, expected));
  }

  void newImportFeedStoresDefaultsAndAnEmptyMaskDisablesOk() {
    ui::FakeUiServices fake;
    EditorContext context{fake};
    FeedRecord record;
    record.flags = feedflags::kImport | 0x80000;
    fake.directoryChoice = "/unused";
    fake.dialogs.push_back([](UiDialog& d) {
      Type(d, 100, "batches");
      Type(d, 200, "/var/spool/in");
      // An empty mask disables OK; "*.*" is typed back before confirming.
      Type(d, 230, "");
      const bool refused = !d.IsEnabled(ui::kIdOk);
      Type(d, 230, "*.*");
      auto* type = d.ControlAs<QComboBox>(220);
      // Type index 1 together with the click on 240 yields the kDialUp and kNoPosting bits checked
      // below.
      type->setCurrentIndex(1);
      Click(d, 240);
      Click(d, ui::kIdOk);
      return refused ? d.result() : 2;
    });
    QVERIFY(EditImportFeed(nullptr, record, context));
    // No task was entered, so the default import task is stored.
    QCOMPARE(record.schedule, std::string("0000001271"));
    QCOMPARE(record.dialEntry, std::string("*.*"));
    QCOMPARE(record.flags, feedflags::kImport | feedflags::kDialUp | feedflags::kNoPosting | 0x80000u);
  }

  void userEditorFixesTheNameAndKeepsRestricted() {
    ui::FakeUiServices fake;
    EditorContext context{fake};
    UserRecord staff;
    staff.name = "staff";
    staff.flags = userflags::kGroup;
    UserRecord user;
    user.name = "bob";
    user.password = "secret";
    user.memberOf = "staff;gone";
    user.flags = userflags::kRestricted;
    std::vector<UserRecord> all = {staff, user};
    fake.dialogs.push_back([](UiDialog& d) {
      // For an existing user the name field 100 must be disabled.
      if (d.IsEnabled(100)) return 2;
      // The confirmation is compared ignoring case: "SECRET" and "Secret" enable OK, "other"
      // disables it.
      Type(d, 115, "SECRET");
      if (!d.IsEnabled(ui::kIdOk)) return 2;
      Type(d, 115, "other");
      if (d.IsEnabled(ui::kIdOk)) return 2;
      Type(d, 115, "Secret");
      // Clicking 130 sets kAdministrator; kRestricted, which no control owns, is kept.
      Click(d, 130);
      Click(d, ui::kIdOk);
      return d.result();
    });
    QVERIFY(EditUserAndMembers(nullptr, user, all, context));
    UserRecord expected = all[1];
    // "gone" names no group, so it is dropped from memberOf.
    expected.memberOf = "staff";
    expected.flags = userflags::kRestricted | userflags::kAdministrator;
    QVERIFY(SameBytes(user, expected));
  }

  void groupEditSyncsMembersAndRemoteModeLocksNameAndAccess() {
    ui::FakeUiServices fake;
    admin::FakeAdminChannel channel;
    EditorContext context{fake, &channel};
    UserRecord staff;
    staff.name = "staff";
    staff.flags = userflags::kGroup;
    staff.accessList = "comp.*";
    UserRecord ann;
    ann.name = "ann";
    ann.memberOf = "staff2";
    UserRecord bob;
    bob.name = "bob";
    bob.memberOf = "staff";
    std::vector<UserRecord> all = {staff, ann, bob};
    UserRecord group = staff;
    fake.dialogs.push_back([](UiDialog& d) {
      // With a channel the editor is in remote mode: name (300) and access (620) must both be
      // disabled.
      if (d.Control(300)->isEnabled() || d.Control(620)->isEnabled()) return 2;
      // 400 lists non-members and 420 moves ann in; 410 lists members and 430 moves bob out.
      Select(d, 400, 0);  // ann
      Click(d, 420);
      Select(d, 410, 0);  // bob
      Click(d, 430);
      Click(d, ui::kIdOk);
      return d.result();
    });
    QVERIFY(EditUserAndMembers(nullptr, group, all, context));
    QCOMPARE(group.accessList, std::string("comp.*"));
    // Joining appends the group to ann's memberOf; leaving empties bob's, and both records are
    // marked kChanged.
    QCOMPARE(all[1].memberOf, std::string("staff2;staff"));
    QCOMPARE(all[2].memberOf, std::string(""));
    QVERIFY(all[1].flags & userflags::kChanged);
    QVERIFY(all[2].flags & userflags::kChanged);
    // Member changes are kept in the list for the caller; nothing is sent over the channel.
    QVERIFY(channel.sent.empty());
  }

  void importAddsUsersFromAnLfFileOnce() {
    const std::string path = root_->Under("/tmp-import.txt");
    // Lines hold name, password and an optional description separated by tabs; the 2000-character
    // line yields no user, and the quoted name becomes q once 420 is clicked.
    root_->WriteFile("/tmp-import.txt", "ann\tpw1\tAnn\nbob\tpw2\n" + std::string(2000, 'x') + "\n\"q\"\tp\n");
    ui::FakeUiServices fake;
    EditorContext context{fake};
    std::vector<UserRecord> users;
    fake.fileChoice = QString::fromStdString(path);
    auto run = [&] {
      fake.dialogs.push_back([](UiDialog& d) {
        // OK is disabled until 110 is clicked.
        if (d.IsEnabled(ui::kIdOk)) return 2;
        Click(d, 110);
        Click(d, 420);  // quotation marks
        Click(d, ui::kIdOk);
        return d.result();
      });
      return ImportUsers(nullptr, users, context);
    };
    QVERIFY(run());
    QCOMPARE(users.size(), size_t(3));
    QCOMPARE(users[0].description, std::string("Ann"));
    QCOMPARE(users[2].name, std::string("q"));
    // A second import of the same file adds no one, since every name already exists.
    QVERIFY(run());
    QCOMPARE(users.size(), size_t(3));

    fake.fileChoice = QString::fromStdString(root_->Under("/missing.txt"));
    fake.dialogs.push_back([](UiDialog& d) {
      Click(d, 110);
      Click(d, ui::kIdOk);
      // With a missing file OK leaves the dialog open (result 0), and only the cancel closes it.
      const bool stayedOpen = d.result() == 0;
      Click(d, ui::kIdCancel);
      return stayedOpen ? d.result() : 1;
    });
    QVERIFY(!ImportUsers(nullptr, users, context));
  }
};

QTEST_MAIN(EditorsTest)
#include "editors_qtest.moc"
