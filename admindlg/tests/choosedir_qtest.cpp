// The directory chooser offscreen: local tree from a private directory, remote tree through a
// fake session, the placeholder rule, one read per directory, OK and Cancel, a lost session.
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>

#include "admindlg/choosedir.h"
#include "admindlg/fakeadminchannel.h"
#include "testing/clicks.h"
#include "uikit/fakeuiservices.h"

using namespace bvk::admin;
using bvk::ui::FakeUiServices;
using bvk::ui::kIdCancel;
using bvk::ui::kIdOk;

namespace {

// Returns the direct child whose first-column text is name, or nullptr. Only one level is
// searched.
QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& name) {
  for (int i = 0; i < node->childCount(); ++i) {
    if (node->child(i)->text(0) == name) return node->child(i);
  }
  return nullptr;
}

// The children's first-column texts in tree order, for comparing a level with the listing
// expected.
QStringList Names(QTreeWidgetItem* node) {
  QStringList names;
  for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(0);
  return names;
}

}  // namespace

// Each slot makes its own FakeUiServices, directory and dialog, so messages and trees never carry
// over between cases.
class ChooseDirTest : public QObject {
  Q_OBJECT

 private slots:
  void localTreeOpensDownToThePath() {
    FakeUiServices ui;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    std::filesystem::create_directories(base + "/news/alt");
    std::filesystem::create_directories(base + "/logs");
    std::string path = base + "/news";
    // A null session with an empty host name makes the dialog read the local file system.
    ChooseDirDialog d(nullptr, path, nullptr, QString());
    d.Setup();
    QCOMPARE(d.Text(100), QString::fromStdString(base + "/news"));
    QTreeWidgetItem* selected = d.Tree()->currentItem();
    QVERIFY(selected);
    QCOMPARE(ChooseDirDialog::GetNodePath(selected), QString::fromStdString(base + "/news"));
    // The selected node's children are already read, while "logs" only shows at the parent level.
    QCOMPARE(Names(selected), QStringList{"alt"});
    QTreeWidgetItem* parent = selected->parent();
    // Listed in name order, even though "news" was created first.
    QCOMPARE(Names(parent), (QStringList{"logs", "news"}));
    // "alt" has no subdirectory: no placeholder, so no expand button.
    QCOMPARE(Child(selected, "alt")->childCount(), 0);
    // Locally there is a single drive entry, "/", and GetSelectedDrive reports 1 for it.
    QCOMPARE(d.Drives()->count(), 1);
    char letter = 0;
    QCOMPARE(d.Drives()->GetSelectedDrive(letter), 1);
    QCOMPARE(letter, '/');

    // Selecting a node shows its path; Cancel leaves the caller's path.
    d.Tree()->setCurrentItem(parent);
    // The parent's path is shown without a trailing "/".
    QCOMPARE(d.Text(100), QString::fromStdString(base));
    d.ControlAs<QPushButton>(kIdCancel)->click();
    // Cancel hands nothing back, so the caller's string is untouched.
    QCOMPARE(path, base + "/news");
  }

  // The path field shows a whole path, and a click on a node shows that node's path.
  void wholePathsAndClickedNodes() {
    FakeUiServices ui;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    std::filesystem::create_directories(base + "/var/spool/brantovik/import/incoming");
    std::string path = base + "/var/spool/brantovik/import/incoming";
    ChooseDirDialog d(nullptr, path, nullptr, QString());
    d.Setup();
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* edit = d.ControlAs<QLineEdit>(100);
    // The edit is measured only once the window is exposed. The failure text prints the width it
    // had.
    QVERIFY2(edit->width() > edit->fontMetrics().horizontalAdvance("/var/spool/brantovik/import/incoming"),
             qPrintable(QString::number(edit->width())));
    QTreeWidgetItem* parent = d.Tree()->currentItem()->parent();
    // ClickRow goes through a mouse click rather than setCurrentItem, so the path must follow a
    // real click as well.
    bvk::testing::ClickRow(d.Tree(), parent);
    QCOMPARE(d.Text(100), QString::fromStdString(base + "/var/spool/brantovik/import"));
  }

  void remoteTreeReadsEachDirectoryOnce() {
    FakeUiServices ui;
    FakeAdminChannel session("news.example.org");
    session.replies.push_back(std::string("/3|\r\n"));
    // Replies are consumed in order: the drive list, then the root listing, then the /var listing.
    session.replies.push_back(std::string("var|4112|0|0|0\r\n\r\n.\r\n"));
    session.replies.push_back(std::string(".config|16|0|0|0\r\nlib|4112|0|0|0\r\nlog|16|0|0|0\r\n\r\n.\r\n"));
    std::string path = "/var";
    ChooseDirDialog d(nullptr, path, &session, "news.example.org");
    d.Setup();
    QCOMPARE(d.windowTitle(), QString("Choose Directory <news.example.org>"));
    // Setup reads each level from the root down to the start path, one request per directory.
    QCOMPARE(session.sent.size(), size_t(3));
    QCOMPARE(session.sent[0], std::string("GETSTREAM DRIVES\r\n"));
    QCOMPARE(session.sent[1], std::string("GETSTREAM DIREC /*.*|16\r\n"));
    QCOMPARE(session.sent[2], std::string("GETSTREAM DIREC /var/*.*|16\r\n"));
    QCOMPARE(session.kinds[1], ReplyKind::kListing);
    QTreeWidgetItem* var = d.Tree()->currentItem();
    // Only a line that is "." alone ends a listing, so a name starting with a dot is kept.
    QCOMPARE(Names(var), (QStringList{".config", "lib", "log"}));  // ".config" does not end the listing
    QTreeWidgetItem* lib = Child(var, "lib");
    // "~" is the placeholder that gives an unread directory its expand button.
    QCOMPARE(Names(lib), QStringList{"~"});  // not read yet
    // The reply is queued before expanding, because the read happens inside setExpanded.
    session.replies.push_back(std::string("news|16|0|0|0\r\n\r\n.\r\n"));
    lib->setExpanded(true);
    lib->setExpanded(false);
    lib->setExpanded(true);
    // Collapsing and expanding again sends nothing more, because a directory is read once.
    QCOMPARE(session.sent.size(), size_t(4));
    QCOMPARE(Names(lib), QStringList{"news"});
    d.Tree()->setCurrentItem(Child(lib, "news"));
    d.ControlAs<QPushButton>(kIdOk)->click();
    QCOMPARE(d.result(), kIdOk);
    // OK writes the selected node's path back into the caller's string.
    QCOMPARE(path, std::string("/var/lib/news"));
    QVERIFY(ui.messages.empty());
  }

  // With an empty start path only the drive list is asked for, no drive is selected and the tree
  // stays empty.
  void remoteWithoutStartPathSelectsNoDrive() {
    FakeUiServices ui;
    FakeAdminChannel session;
    session.replies.push_back(std::string("/3|\r\n"));
    std::string path;
    ChooseDirDialog d(nullptr, path, &session, "host");
    d.Setup();
    QCOMPARE(d.Drives()->currentIndex(), -1);
    QCOMPARE(d.Tree()->topLevelItemCount(), 0);
    QCOMPARE(session.sent.size(), size_t(1));
  }

  void lostSessionLeavesTheLevelEmptyAndOkDisabled() {
    FakeUiServices ui;
    FakeAdminChannel session;
    session.replies.push_back(std::string("/3|\r\n"));
    session.replies.push_back(std::string("var|4112|0|0|0\r\n\r\n.\r\n"));
    std::string path = "/var";
    ChooseDirDialog d(nullptr, path, &session, "host");
    // The fake has no reply for the second listing, which ends the session.
    d.Setup();  // the /var listing never comes
    QVERIFY(!session.IsOpen());
    QCOMPARE(ui.messages.size(), size_t(1));
    QVERIFY(ui.messages[0].text.startsWith("The connection is broken !"));
    QVERIFY(!d.IsEnabled(kIdOk));
    // The ended session still sends QUIT as its last line.
    QCOMPARE(session.sent.back(), std::string("PUTSTREAM QUIT\r\n"));
    d.ControlAs<QPushButton>(kIdCancel)->click();
    QCOMPARE(path, std::string("/var"));
  }
};

// QTEST_MAIN creates the application and runs every private slot in turn.
QTEST_MAIN(ChooseDirTest)
#include "choosedir_qtest.moc"
