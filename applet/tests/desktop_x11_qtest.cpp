// The control panel on a desktop: an X server of the test's own with openbox, the sheet and its
// dialogs worked with clicks and keys, their texts checked against what the user sees.
#include <unistd.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "admindlg/choosedir.h"
#include "admindlg/fakeadminchannel.h"
#include "admindlg/ntuserdlg.h"
#include "applet/editors/editorsextra.h"
#include "applet/editors/tasklist.h"
#include "applet/editors/userdialogs.h"
#include "applet/indexcard.h"
#include "applet/indextab.h"
#include "applet/supportdlg.h"
#include "applet/viewerdlg.h"
#include "applet/tests/applet_fixture.h"
#include "common/schedule.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "testing/clicks.h"
#include "testing/x11/desktoptest.h"
#include "uikit/uidialog.h"
#include "uikit/uiservices.h"

using namespace bvk;
using namespace bvk::applet;
using bvk::admin::FakeAdminChannel;
using bvk::applet::testfix::AppletRoot;
using bvk::applet::testfix::QueueRemoteLoad;

namespace {

std::unique_ptr<BrantovikDlg> ShownSheet() {
  auto sheet = std::make_unique<BrantovikDlg>(nullptr, nullptr);
  sheet->AddCards();
  sheet->Setup();
  if (!bvk::testing::ShowActive(sheet.get())) return nullptr;
  return sheet;
}

// Clicks the tab of a card, as the user turns to it.
TIndexCard* ClickTab(BrantovikDlg& sheet, int index) {
  TIndexTab* strip = sheet.Strip();
  QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, strip->GetTabRect(index).center());
  return strip->IsTabSelected(index) ? strip->Card(index) : nullptr;
}

// The width a combo box gives its text.
int TextRoom(QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

// The width a header-less tree's rows need: the indentation of the row and its text.
bool RowFits(QTreeWidget* tree, QTreeWidgetItem* item) {
  const QRect row = tree->visualItemRect(item);
  const int text = tree->fontMetrics().horizontalAdvance(item->text(0));
  return tree->header()->sectionSize(0) >= text + row.left() + tree->horizontalScrollBar()->value() ||
         tree->horizontalScrollBar()->maximum() > 0;
}

// A dialog that holds the feed editor's task list alone.
class TaskHost : public ui::UiDialog {
 public:
  TaskHost() : tasks(*this, ui::Services(), false) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tasks.Widget());
    resize(260, 200);
  }
  editors::TaskList tasks;
};

// Takes the pages the help seam opens instead of a browser.
class HelpViewer : public QObject {
  Q_OBJECT

 public:
  HelpViewer() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  ~HelpViewer() override { QDesktopServices::unsetUrlHandler("file"); }
  QStringList pages;

 public slots:
  void Open(const QUrl& url) { pages << QFileInfo(url.toLocalFile()).fileName(); }
};

}  // namespace

class AppletDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { BVK_DESKTOP_OR_SKIP(); }
  void cleanup() { admin::SetAdminSocket(nullptr); }

  // Alt and the underlined letter take the user to the field of each label.
  void labelsTakeTheUserToTheirFields() {
    AppletRoot root;
    auto sheet = ShownSheet();
    QVERIFY(sheet);
    TIndexCard* options = ClickTab(*sheet, 3);
    QVERIFY(options);
    const struct {
      Qt::Key key;
      int field;
    } keys[] = {{Qt::Key_A, 300}, {Qt::Key_C, 320}, {Qt::Key_C, 340}, {Qt::Key_T, 360}};
    for (const auto& k : keys) {
      QTest::keyClick(QApplication::focusWidget(), k.key, Qt::AltModifier);
      QTRY_COMPARE(QApplication::focusWidget(), options->Control(k.field));
    }
    TIndexCard* log = ClickTab(*sheet, 4);
    QVERIFY(log);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), log->Control(900));
  }

  // A log that appears while the sheet is open (listed at the next load, as after Disconnect), a
  // Wednesday, is shown whole in the date box that opened empty.
  void theLogDateIsShownWhole() {
    AppletRoot root;
    for (const char* name : {"n981009.txt", "n981010.txt", "n981011.txt"})
      ::unlink(root.Root().Under(std::string("/var/log/brantovik/") + name).c_str());
    auto sheet = ShownSheet();
    QVERIFY(sheet);
    TIndexCard* log = ClickTab(*sheet, 4);
    QVERIFY(log);
    auto* box = log->ControlAs<QComboBox>(910);
    QCOMPARE(box->count(), 0);
    root.Root().WriteFile("/var/log/brantovik/n261216.txt", "today\r\n");
    sheet->SetData();
    QCOMPARE(box->currentText(), QString("Wednesday, 16. Dec 2026"));
    const int needed = box->fontMetrics().horizontalAdvance(box->currentText());
    QTRY_VERIFY2(TextRoom(box) >= needed, qPrintable(QString("%1 < %2").arg(TextRoom(box)).arg(needed)));
  }

  // Disconnected to this machine, whose service is not installed: neither Start nor Stop.
  void disconnectToAMachineWithoutTheService() {
    AppletRoot root;
    root.service.state = -1;
    auto sheet = ShownSheet();
    QVERIFY(sheet);
    auto channel = std::make_unique<FakeAdminChannel>("news.remote.example");
    QueueRemoteLoad(*channel, {});
    admin::SetAdminSocket(std::move(channel));
    sheet->SetData();
    TIndexCard* system = sheet->Strip()->Card(0);
    const bool nt = system->Control(402)->isVisible();
    const int start = nt ? 402 : 302, stop = nt ? 403 : 303;
    QVERIFY(system->Checked(start));
    QTest::mouseClick(system->Control(120), Qt::LeftButton);
    QTRY_VERIFY(!admin::AdminSocket());
    QCOMPARE(system->Text(301), QString("Not installed"));
    QVERIFY(!system->Checked(start) && !system->Checked(stop));
    QVERIFY(!system->IsEnabled(start) && !system->IsEnabled(stop));
  }

  // A long schedule sentence and a deep directory scroll sideways; nothing is cut.
  void longRowsScrollSideways() {
    TaskHost host;
    std::string timer;
    EncodeTimer(1, 8 * 60, 18 * 60, 120, 0x7f, 0, 0, timer);
    host.tasks.Load({timer});
    host.Setup();
    QVERIFY(bvk::testing::ShowActive(&host));
    auto* tasks = host.ControlAs<QTreeWidget>(410);
    QTreeWidgetItem* row = tasks->topLevelItem(0);
    QVERIFY2(row->text(0).startsWith("Every 2 Hours between 08:00"), qPrintable(row->text(0)));
    QTRY_VERIFY(RowFits(tasks, row));
    QVERIFY(tasks->horizontalScrollBar()->maximum() > 0);

    bvk::testing::TestRoot root;
    const std::string deep = root.Under("/var/lib/brantovik/groups/with/a/rather/long/path/below");
    MakeDirectories(deep);
    std::string path = deep;
    admin::ChooseDirDialog chooser(nullptr, path, nullptr, QString());
    chooser.Setup();
    chooser.resize(200, 300);
    QVERIFY(bvk::testing::ShowActive(&chooser));
    auto* tree = chooser.ControlAs<QTreeWidget>(200);
    QTreeWidgetItem* current = tree->currentItem();
    QVERIFY(current);
    QCOMPARE(current->text(0), QString("below"));
    QTRY_VERIFY(RowFits(tree, current));
  }

  // A stored group's name cannot change remotely: it is shown disabled and takes no typing.
  void aRemoteGroupNameTakesNoTyping() {
    AppletRoot root;
    FakeAdminChannel session("news.remote.example");
    UserRecord staff;
    staff.name = "staff";
    staff.flags = userflags::kGroup;
    std::vector<UserRecord> all = {staff};
    editors::EditUserDlg dialog(nullptr, staff, all, ui::Services(), &session);
    dialog.Setup();
    QVERIFY(bvk::testing::ShowActive(&dialog));
    QWidget* name = dialog.Control(300);
    QVERIFY(!name->isEnabled());
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), "xyz");
    QCOMPARE(dialog.Text(300), QString("staff"));
  }

  // The service goes away under a remote sheet with changes on two cards. The failed Show of a
  // log, or the user's own Stop, brings the whole window back to this machine once the box is
  // answered, and OK then stores this machine's values.
  void aSessionThatEndsBringsTheWholeSheetHome() {
    for (const bool stop : {false, true}) {
      AppletRoot root;
      // Stopped here: the remote state differs, so the buttons come enabled (they keep the local
      // state's look when the two agree).
      root.service.state = 1;
      auto sheet = ShownSheet();
      QVERIFY(sheet);
      auto owned = std::make_unique<FakeAdminChannel>("news.remote.example");
      FakeAdminChannel* channel = owned.get();
      QueueRemoteLoad(*channel, {"a|119|||||||||0|1|"});
      admin::SetAdminSocket(std::move(owned));
      sheet->SetData();
      QCOMPARE(sheet->windowTitle(), QString("BRANTOVIK NNTP Server -- <news.remote.example>"));
      TIndexCard* system = ClickTab(*sheet, 0);
      QVERIFY(system);
      QCOMPARE(system->Text(230), QString("563"));
      QTest::mouseClick(system->Control(240), Qt::LeftButton);
      QTest::keyClick(system->Control(240), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(system->Control(240), "changed.example");
      const std::vector<std::string> files{root.Config("users.dat"), root.Config("feeds.dat")};
      std::vector<std::string> before;
      for (const auto& f : files) before.push_back(root.ReadFile(f));

      QString told;
      auto answer = [&told](QWidget* modal) {
        told = bvk::testing::BoxText(modal);
        QTest::keyClick(modal, Qt::Key_Return);
      };
      if (stop) {
        channel->replies.push_back(std::string(">"));  // the service takes the stop, then closes
        const bool nt = system->Control(403)->isVisible();
        QWidget* stopButton = system->Control(nt ? 403 : 303);
        QCOMPARE(bvk::testing::AnswerModals([&] { QTest::mouseClick(stopButton, Qt::LeftButton); }, {answer}), 1);
        QVERIFY2(told.contains("was stopped") && !told.contains("broken"), qPrintable(told));
        QVERIFY(channel->sent.back() == "PUTSTREAM STOP\r\n");
      } else {
        channel->peerClosed = true;  // killed
        TIndexCard* log = ClickTab(*sheet, 4);
        QVERIFY(log);
        QCOMPARE(log->ControlAs<QComboBox>(910)->count(), 1);
        QCOMPARE(bvk::testing::AnswerModals([&] { QTest::mouseClick(log->Control(920), Qt::LeftButton); }, {answer}), 1);
        QVERIFY2(told.contains("The connection is broken !"), qPrintable(told));
        QCOMPARE(log->ControlAs<QComboBox>(910)->count(), 3);  // this machine's logs
      }
      QVERIFY(!admin::AdminSocket());
      QCOMPARE(sheet->windowTitle(), QString("BRANTOVIK NNTP Server -- <local>"));
      QCOMPARE(system->Text(100), QString("   <Local system>"));
      QVERIFY(!system->IsEnabled(120));
      QCOMPARE(system->Text(240), QString("news.local.example"));
      QCOMPARE(system->Text(230), QString("119"));
      QVERIFY(!sheet->IsDirty());
      QTest::mouseClick(system->Control(ui::kIdOk), Qt::LeftButton);
      QCOMPARE(sheet->result(), 1);
      for (size_t i = 0; i < files.size(); ++i) QCOMPARE(root.ReadFile(files[i]), before[i]);
      const std::string hive = root.ReadFile(root.Config("registry.reg"));
      QVERIFY2(hive.find("\"Port\"=dword:00000077") != std::string::npos, hive.c_str());
      QVERIFY2(hive.find("news.local.example") != std::string::npos, hive.c_str());
      QVERIFY2(hive.find("remote") == std::string::npos && hive.find("changed.example") == std::string::npos, hive.c_str());
    }
  }

  // A member moved out of a group whose NT security is then switched on leaves the group: the
  // member lists follow the trees whatever the box says.
  void aMemberRemovedBeforeNtSecurityLeavesTheGroup() {
    AppletRoot root;
    UserRecord staff;
    staff.name = "staff";
    staff.flags = userflags::kGroup;
    UserRecord bob;
    bob.name = "bob";
    bob.memberOf = "staff;other";
    std::vector<UserRecord> all = {staff, bob};
    UserRecord group = staff;
    EditorContext context{ui::Services()};
    bool edited = false;
    const int shown = bvk::testing::AnswerModals(
        [&] { edited = EditUserAndMembers(nullptr, group, all, context); },
        {[](QWidget* m) {
          auto* dialog = dynamic_cast<ui::UiDialog*>(m);
          QVERIFY(dialog);
          auto* members = dialog->ControlAs<QTreeWidget>(410);
          QCOMPARE(members->topLevelItemCount(), 1);
          bvk::testing::ClickRow(members, members->topLevelItem(0));
          QTest::mouseClick(dialog->Control(430), Qt::LeftButton);
          QCOMPARE(members->topLevelItemCount(), 0);
          QWidget* nt = dialog->Control(330);
          QTest::mouseClick(nt, Qt::LeftButton, Qt::NoModifier, QPoint(6, nt->height() / 2));
          QVERIFY(dialog->Checked(330));
          QTest::mouseClick(dialog->Control(340), Qt::LeftButton);
          QTest::keyClicks(dialog->Control(340), "adm");
          QTest::mouseClick(dialog->Control(ui::kIdOk), Qt::LeftButton);
        }});
    QCOMPARE(shown, 1);
    QVERIFY(edited);
    QCOMPARE(group.flags & userflags::kNtSecurity, userflags::kNtSecurity);
    QCOMPARE(group.ntAccount, std::string("adm"));
    QCOMPARE(all[1].memberOf, std::string("other"));
    QVERIFY(all[1].flags & userflags::kChanged);
  }

  // Help on a card and F1 in an editor open their pages, installed where the control panel
  // looks for them.
  void helpAndF1OpenTheirPages() {
    AppletRoot root;
    HelpViewer viewer;
    auto sheet = ShownSheet();
    QVERIFY(sheet);
    TIndexCard* options = ClickTab(*sheet, 3);
    QVERIFY(options);
    // A missing page would bring a message box instead, which counts here.
    auto pressHelp = [&] { QTest::mouseClick(options->Control(ui::kIdHelp), Qt::LeftButton); };
    QCOMPARE(bvk::testing::AnswerModals(pressHelp, {}), 0);
    QTRY_COMPARE(viewer.pages, QStringList({"1070.html"}));
    UserRecord ann;
    ann.name = "ann";
    std::vector<UserRecord> all = {ann};
    EditorContext context{ui::Services()};
    const int shown = bvk::testing::AnswerModals([&] { EditUserAndMembers(nullptr, ann, all, context); },
                                                 {[&viewer](QWidget* m) {
                                                   QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
                                                   QTRY_COMPARE(viewer.pages.size(), 2);
                                                   QTest::keyClick(m, Qt::Key_Escape);
                                                 }});
    QCOMPARE(shown, 1);
    QCOMPARE(viewer.pages, QStringList({"1070.html", "1080.html"}));
  }

  // The browse, ODBC and group chooser buttons show their pictures, and say what they do.
  void pictureButtonsShowTheirGlyphs() {
    AppletRoot root;
    auto sheet = ShownSheet();
    QVERIFY(sheet);
    std::vector<QPushButton*> buttons;
    auto take = [&buttons](QWidget* window, std::initializer_list<int> ids) {
      for (int id : ids) buttons.push_back(window->findChild<QPushButton*>(QStringLiteral("c%1").arg(id)));
    };
    take(ClickTab(*sheet, 3), {310, 330, 350, 370});
    take(ClickTab(*sheet, 4), {220, 250});
    std::string viewer;
    ViewerDlg viewerDialog(nullptr, viewer);
    take(&viewerDialog, {220});
    UserRecord staff;
    staff.name = "staff";
    staff.flags = userflags::kGroup;
    std::vector<UserRecord> all = {staff};
    editors::EditUserDlg editor(nullptr, staff, all, ui::Services(), nullptr);
    take(&editor, {350});
    std::vector<UserRecord> users;
    editors::ImportUserDlg import(nullptr, users, ui::Services());
    take(&import, {110});
    QCOMPARE(buttons.size(), size_t(9));
    for (QPushButton* b : buttons) {
      QVERIFY(b);
      const QString name = b->objectName();
      QVERIFY2(b->text().isEmpty(), qPrintable(name + " " + b->text()));
      QVERIFY2(!b->icon().pixmap(16, 16).isNull(), qPrintable(name));
      QVERIFY2(!b->toolTip().isEmpty() && b->accessibleName() == b->toolTip(), qPrintable(name));
    }
    // Drawn: the pictured button differs from a blank one of its size.
    QPushButton* odbc = buttons[5];
    QPushButton blank;
    blank.resize(odbc->size());
    QVERIFY(odbc->grab().toImage() != blank.grab().toImage());
  }

  // The remote directory chooser opens wide enough for its caption, with the chosen directory
  // (the last of many) in view.
  void theDirectoryChooserShowsItsCaptionAndTheChosenDirectory() {
    FakeAdminChannel session("127.0.0.1");
    session.replies.push_back(std::string("/3|\r\n"));
    std::string listing;
    for (int i = 0; i < 40; ++i)
      listing += QStringLiteral("dir%1|16|0|0|0\r\n").arg(i, 2, 10, QLatin1Char('0')).toStdString();
    session.replies.push_back(listing + "zzz|4112|0|0|0\r\n\r\n.\r\n");
    session.replies.push_back(std::string("news|16|0|0|0\r\n\r\n.\r\n"));
    std::string path = "/zzz";
    admin::ChooseDirDialog chooser(nullptr, path, &session, "127.0.0.1");
    chooser.Setup();
    QVERIFY(bvk::testing::ShowActive(&chooser));
    QCOMPARE(chooser.windowTitle(), QString("Choose Directory <127.0.0.1>"));
    QFont title = QApplication::font();
    title.setBold(true);
    const int captionWidth = QFontMetrics(title).horizontalAdvance(chooser.windowTitle());
    // Openbox puts the icon and three buttons beside the text, each some 20 pixels with padding.
    QVERIFY2(chooser.width() >= captionWidth + 120,
             qPrintable(QString("%1 < %2").arg(chooser.width()).arg(captionWidth + 120)));
    auto* tree = chooser.ControlAs<QTreeWidget>(200);
    QTreeWidgetItem* current = tree->currentItem();
    QVERIFY(current);
    QCOMPARE(current->text(0), QString("zzz"));
    QTRY_VERIFY(tree->visualItemRect(current).top() >= 0 &&
                tree->visualItemRect(current).bottom() <= tree->viewport()->rect().bottom());
  }

  // The group chooser lists the groups by the one order of names, whatever case they have.
  void theGroupChooserSortsWithoutRegardToCase() {
    FakeAdminChannel session("news.remote.example");
    session.replies.push_back(std::string("_ssh  ()|Debian-exim  ()|adm  ()|users  ()|Audio  ()|"));
    std::string name;
    admin::NtUserDialog chooser(nullptr, name, &session);
    chooser.Setup();
    QVERIFY(bvk::testing::ShowActive(&chooser));
    auto* list = chooser.ControlAs<QListWidget>(100);
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    QCOMPARE(names, QStringList({"adm  ()", "Audio  ()", "Debian-exim  ()", "users  ()", "_ssh  ()"}));
  }

  void theSupportMessageShowsTheProductPicture() {
    AppletRoot root;
    SupportDlg dialog(nullptr, "admin@example.com", "mail.example.com");
    dialog.Setup();
    QVERIFY(bvk::testing::ShowActive(&dialog));
    auto* picture = dialog.ControlAs<QLabel>(2000);
    QVERIFY(picture && picture->isVisible());
    QVERIFY(!picture->pixmap().isNull());
  }
};

int main(int argc, char** argv) { return bvk::testing::RunDesktopTest<AppletDesktopTest>(argc, argv); }
#include "desktop_x11_qtest.moc"
