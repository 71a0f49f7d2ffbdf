// The manager on a desktop: an X server of the test's own with openbox, the real message boxes,
// the frame, tree and pane worked with clicks and keys as a user works them.
#include <dlfcn.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "common/catalog.h"
#include "groupmgr/aboutdlg.h"
#include "groupmgr/appletloader.h"
#include "groupmgr/groupclient.h"
#include "groupmgr/grouppanedlg.h"
#include "groupmgr/panecontrol.h"
#include "groupmgr/sdidecframe.h"
#include "groupmgr/tests/groupmgr_fixture.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "testing/clicks.h"
#include "testing/x11/desktoptest.h"

using namespace bvk;
using namespace bvk::groupmgr;
using bvk::groupmgr::testing::ManagerRoot;
using bvk::testing::AnswerModals;
using bvk::testing::BoxText;

namespace {

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; i < item->childCount(); ++i) {
    if (item->child(i)->text(0) == text) return item->child(i);
  }
  return nullptr;
}

TGroupPaneDlg* PaneOf(TGroupClient& client) { return dynamic_cast<TGroupPaneDlg*>(client.Pane()->PaneDialog()); }

// Opens the levels along the path by clicking their arrows, then clicks the row itself.
QTreeWidgetItem* ClickPath(TGroupClient& client, const QString& path) {
  QTreeWidget* tree = client.Tree();
  QTreeWidgetItem* item = client.RootItem();
  for (const QString& part : path.split('.')) {
    if (!item->isExpanded()) bvk::testing::DoubleClickRow(tree, item);
    QTreeWidgetItem* next = Child(item, part);
    if (!next) return nullptr;
    item = next;
  }
  bvk::testing::ClickRow(tree, item);
  return item;
}

// The pixels of a tool bar button that differ from its face.
int DrawnPixels(QWidget* button) {
  const QImage shot = button->grab().toImage();
  const QRgb face = shot.pixel(1, 1);
  int drawn = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) drawn += shot.pixel(x, y) != face;
  return drawn;
}

QWidget* ToolButton(TSDIDecFrame& frame, int id) {
  return frame.ToolBar()->findChild<QWidget*>(QStringLiteral("tool%1").arg(id));
}

void ClickOn(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2)); }

// Clicks a button of a message box.
void Press(QWidget* modal, QMessageBox::StandardButton which) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  QVERIFY2(box, qPrintable(modal->windowTitle()));
  QTest::mouseClick(box->button(which), Qt::LeftButton);
}

std::string AppletStandIn() { return bvk::testing::BinDir() + "/libgroupmgr_fakeapplet.so"; }

template <typename Fn>
Fn StandInFunction(const char* name) {
  void* module = ::dlopen(AppletStandIn().c_str(), RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<Fn>(::dlsym(module, name)) : nullptr;
}

// How long the window manager may take to place, decorate or maximise a frame on a machine
// loaded on every core.
constexpr int kWindowManagerMs = 30000;

// Maximised in the frame's state and in its size at once. Checked one after the other, the state
// set by showMaximized can pass before a late notice of the manager's previous restore takes it
// back, and the size after that, with the manager's own notice of the maximised state still to
// come: a frame closed then stores itself as normal.
bool MaximisedInStateAndSize(const QWidget& frame) {
  return frame.isMaximized() && frame.frameGeometry().width() > 700;
}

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

class ManagerDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { BVK_DESKTOP_OR_SKIP(); }

  // A set without a record of its own, saved to its subgroups: no error, both subgroups and the
  // tree take the limit, and the pane is no longer changed.
  void savingASetWithoutItsOwnRecordToItsSubgroups() {
    ManagerRoot root;
    root.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang.c"), ManagerRoot::Newsgroup("comp.lang.c.moderated")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    TGroupClient& client = *frame.Client();
    QVERIFY(ClickPath(client, "comp.lang"));
    TGroupPaneDlg* pane = PaneOf(client);
    QVERIFY(pane);
    QCOMPARE(pane->Text(100), QString("comp.lang.*"));
    ClickOn(pane->Control(220));
    QVERIFY(pane->Checked(220));
    auto* limit = pane->ControlAs<QLineEdit>(230);
    QTest::mouseDClick(limit, Qt::LeftButton);
    limit->selectAll();
    QTest::keyClicks(limit, "777");
    ClickOn(pane->Control(910));
    QVERIFY(pane->Checked(910));
    QVERIFY(pane->IsModified());
    QStringList boxes;
    const int shown = AnswerModals([&] { QTest::mouseClick(pane->Control(900), Qt::LeftButton); },
                                   {[&boxes](QWidget* m) {
                                     boxes << BoxText(m);
                                     QTest::keyClick(m, Qt::Key_Return);
                                   }});
    QVERIFY2(shown == 0, qPrintable(boxes.join('|')));
    QVERIFY(!pane->IsModified());
    QVERIFY(!pane->IsEnabled(900));
    const std::vector<GroupRecord> stored = root.ReadCatalog("comp.cat");
    QCOMPARE(stored.size(), size_t(2));
    for (const GroupRecord& r : stored) QCOMPARE(r.sizeLimitKb, 777);
    // The tree holds what the catalog holds: the subgroup's pane shows the limit.
    QTreeWidgetItem* c = ClickPath(client, "comp.lang.c");
    QVERIFY(c);
    QCOMPARE(PaneOf(client)->Text(230), QString("777"));
    QVERIFY(PaneOf(client)->Checked(220));
  }

  // Local leaves have no expand button and no Open; a group with subgroups has both.
  void onlyGroupsWithSubgroupsOpen() {
    ManagerRoot root;
    root.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang.c"), ManagerRoot::Newsgroup("comp.lang.c.moderated"),
                                   ManagerRoot::Newsgroup("comp.lang.d")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    TGroupClient& client = *frame.Client();
    QTreeWidgetItem* d = ClickPath(client, "comp.lang.d");
    QVERIFY(d);
    QCOMPARE(d->childCount(), 0);
    QVERIFY(!frame.Action(cmd::kOpen)->isEnabled());
    QVERIFY(!ToolButton(frame, cmd::kOpen)->isEnabled());
    QTreeWidgetItem* c = ClickPath(client, "comp.lang.c");
    QVERIFY(frame.Action(cmd::kOpen)->isEnabled());
    QTest::mouseClick(ToolButton(frame, cmd::kOpen), Qt::LeftButton);
    QTRY_VERIFY(c->isExpanded());
    QCOMPARE(c->childCount(), 1);
    QCOMPARE(c->child(0)->text(0), QString("moderated"));
    QCOMPARE(c->child(0)->childCount(), 0);
  }

  // The new-group dialog from the tool bar takes the name as it is typed, and Return saves it.
  void aNewGroupIsTypedAndConfirmedWithReturn() {
    ManagerRoot root;
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt.test")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    bvk::testing::ClickRow(frame.Client()->Tree(), frame.Client()->RootItem());
    QString title;
    const int shown = AnswerModals([&] { QTest::mouseClick(ToolButton(frame, cmd::kNewGroup), Qt::LeftButton); },
                                   {[&title](QWidget* m) {
                                     title = m->windowTitle();
                                     QTest::keyClicks(QApplication::focusWidget(), "alt.fresh");
                                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                                   }});
    QCOMPARE(shown, 1);
    QCOMPARE(title, QString("New Newsgroup"));
    QStringList names;
    for (const GroupRecord& r : root.ReadCatalog("alt.cat")) names << QString::fromStdString(r.name);
    QCOMPARE(names, QStringList({"alt.fresh", "alt.test"}));
  }

  // Delete, Yes, then No to the subgroups: the newsgroup becomes a set on disk and in the pane,
  // and a later save of the pane keeps it a set.
  void deletingAGroupButNotItsSubgroupsShowsTheSet() {
    ManagerRoot root;
    root.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang"), ManagerRoot::Newsgroup("comp.lang.c")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    TGroupClient& client = *frame.Client();
    QVERIFY(ClickPath(client, "comp.lang"));
    QVERIFY(PaneOf(client)->Checked(150));
    QStringList texts;
    const int shown = AnswerModals([&] { QTest::keyClick(client.Tree(), Qt::Key_Delete); },
                                   {[&texts](QWidget* m) {
                                      texts << BoxText(m);
                                      Press(m, QMessageBox::Yes);
                                    },
                                    [&texts](QWidget* m) {
                                      texts << BoxText(m);
                                      Press(m, QMessageBox::No);
                                    }});
    QCOMPARE(shown, 2);
    QVERIFY2(texts[1].startsWith("This record has subgroups."), qPrintable(texts.join('|')));
    auto flagsOnDisk = [&root] {
      for (const GroupRecord& r : root.ReadCatalog("comp.cat"))
        if (r.name == "comp.lang") return r.flags;
      return ~0u;
    };
    QCOMPARE(flagsOnDisk() & groupflags::kNewsgroup, 0u);
    TGroupPaneDlg* pane = PaneOf(client);
    QVERIFY(pane);
    QVERIFY(pane->Checked(160));
    QVERIFY(!pane->Checked(150));
    QCOMPARE(pane->Text(100), QString("comp.lang.*"));
    auto* description = pane->ControlAs<QLineEdit>(110);
    QTest::mouseClick(description, Qt::LeftButton);
    QTest::keyClicks(description, "C and friends");
    QVERIFY(pane->IsModified());
    QTest::mouseClick(pane->Control(900), Qt::LeftButton);
    QVERIFY(!pane->IsModified());
    QCOMPARE(flagsOnDisk() & groupflags::kNewsgroup, 0u);
  }

  // Cancel after typing asks "Save changes ?"; Enter there is No, so nothing is stored.
  void enterInTheSaveQuestionOfANewGroupStoresNothing() {
    ManagerRoot root;
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt.test")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    bvk::testing::ClickRow(frame.Client()->Tree(), frame.Client()->RootItem());
    QStringList captions;
    const int shown = AnswerModals([&] { QTest::mouseClick(ToolButton(frame, cmd::kNewGroup), Qt::LeftButton); },
                                   {[&captions](QWidget* m) {
                                      captions << m->windowTitle();
                                      QTest::keyClicks(QApplication::focusWidget(), "alt.fresh");
                                      // After this answer, so that the next one is answered too.
                                      QTimer::singleShot(0, m, [m] { QTest::keyClick(m, Qt::Key_Escape); });
                                    },
                                    [&captions](QWidget* m) {
                                      captions << m->windowTitle();
                                      QTest::keyClick(m, Qt::Key_Return);
                                    }});
    QCOMPARE(shown, 2);
    QCOMPARE(captions, QStringList({"New Newsgroup", "Save changes ?"}));
    QCOMPARE(root.ReadCatalog("alt.cat").size(), size_t(1));
  }

  // A new group in a hierarchy whose level is closed: the level opens and shows it.
  void aNewGroupInAClosedLevelIsShown() {
    ManagerRoot root;
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt.test")});
    root.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang.c")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    TGroupClient& client = *frame.Client();
    QTreeWidgetItem* comp = Child(client.RootItem(), "comp");
    QVERIFY(comp && !comp->isExpanded());
    bvk::testing::ClickRow(client.Tree(), client.RootItem());
    const int shown = AnswerModals([&] { QTest::mouseClick(ToolButton(frame, cmd::kNewGroup), Qt::LeftButton); },
                                   {[](QWidget*) {
                                     QTest::keyClicks(QApplication::focusWidget(), "comp.lang.fresh");
                                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                                   }});
    QCOMPARE(shown, 1);
    QVERIFY(comp->isExpanded());
    QTreeWidgetItem* lang = Child(comp, "lang");
    QVERIFY(lang && lang->isExpanded());
    QTreeWidgetItem* fresh = Child(lang, "fresh");
    QVERIFY(fresh);
    QVERIFY(client.Tree()->viewport()->rect().contains(client.Tree()->visualItemRect(fresh)));
    QVERIFY(Child(lang, "c"));
  }

  // Options -> Control Panel brings a minimised sheet back, normal and in front.
  void theControlPanelCommandRestoresAMinimisedSheet() {
    ManagerRoot root;
    auto reset = StandInFunction<void (*)(int)>("FakeAppletReset");
    QVERIFY2(reset, "the stand-in applet library is missing");
    reset(0);
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    frame.Client()->SetAppletPath(AppletStandIn());
    bool restored = false;
    const int shown = AnswerModals([&] { frame.Action(cmd::kControlPanel)->trigger(); },
                                   {[&](QWidget* sheet) {
                                     sheet->showMinimized();
                                     QTRY_VERIFY(sheet->isMinimized());
                                     QTRY_VERIFY(!sheet->windowHandle()->isExposed());
                                     frame.Action(cmd::kControlPanel)->trigger();
                                     restored = QTest::qWaitFor([sheet] {
                                       return !sheet->isMinimized() && sheet->windowHandle()->isExposed();
                                     }, 10000);
                                     sheet->close();
                                   }});
    QCOMPARE(shown, 1);
    QVERIFY(restored);
  }

  // A rule's sentence is read whole in the filter list.
  void theFilterListShowsTheWholeRule() {
    ManagerRoot root;
    GroupRecord group = ManagerRoot::Newsgroup("alt.test");
    group.filterRules = "Subject:!='make money fast'~D<Delete>";
    root.WriteCatalog("alt.cat", {group});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    QVERIFY(ClickPath(*frame.Client(), "alt.test"));
    TGroupPaneDlg* pane = PaneOf(*frame.Client());
    QTreeWidget* filters = pane->Form().Filters();
    pane->Form().ShowTab(1);
    QTRY_VERIFY(filters->isVisible());
    QTreeWidgetItem* row = filters->topLevelItem(0);
    QCOMPARE(row->text(0), QString("If the 'Subject:' field is not 'make money fast'"));
    const int needed = filters->fontMetrics().horizontalAdvance(row->text(0)) + filters->iconSize().width();
    QVERIFY2(filters->columnWidth(0) >= needed,
             qPrintable(QString("%1 < %2").arg(filters->columnWidth(0)).arg(needed)));
  }

  // F1 opens the page of where it is pressed: the frame's contents, the pane, the new-group
  // dialog; the pages are installed where the manager looks for them.
  void f1OpensTheHelpPageOfItsWindow() {
    ManagerRoot root;
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt.test")});
    HelpViewer viewer;
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    // A missing page would bring a message box instead, which counts here.
    QCOMPARE(AnswerModals([&] { QTest::keyClick(frame.Client()->Tree(), Qt::Key_F1); }, {}), 0);
    QTRY_COMPARE(viewer.pages, QStringList({"5000.html"}));
    QVERIFY(ClickPath(*frame.Client(), "alt.test"));
    QCOMPARE(AnswerModals([&] { QTest::keyClick(PaneOf(*frame.Client())->Control(110), Qt::Key_F1); }, {}), 0);
    QTRY_COMPARE(viewer.pages.size(), 2);
    const int shown = AnswerModals([&] { QTest::mouseClick(ToolButton(frame, cmd::kNewGroup), Qt::LeftButton); },
                                   {[&viewer](QWidget* m) {
                                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
                                     QTRY_COMPARE(viewer.pages.size(), 3);
                                     QTest::keyClick(m, Qt::Key_Escape);
                                   }});
    QCOMPARE(shown, 1);
    QCOMPARE(viewer.pages, QStringList({"5000.html", "4500.html", "4600.html"}));
  }

  // Help, About from the keyboard: the product's version as the control panel shows it.
  void theAboutBoxFromTheHelpMenu() {
    ManagerRoot root;
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    QString version;
    QSize picture;
    const int shown = AnswerModals(
        [&] {
          QTest::keyClick(&frame, Qt::Key_H, Qt::AltModifier);
          QMenu* menu = nullptr;
          QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
          QTest::keyClick(menu, Qt::Key_A);
        },
        {[&version, &picture](QWidget* m) {
          for (QLabel* l : m->findChildren<QLabel*>())
            if (l->text().startsWith("Version")) version = l->text();
          if (auto* l = m->findChild<QLabel*>("picture")) picture = l->pixmap().size();
          QTest::keyClick(m, Qt::Key_Return);
        }});
    QCOMPARE(shown, 1);
    QCOMPARE(version, QString("Version 1.00"));
    QCOMPARE(picture, kAboutPictureSize);
  }

  // A disabled Delete is still drawn as its glyph: as many pixels as the enabled one, near enough.
  void theDisabledDeleteGlyphIsVisible() {
    ManagerRoot root;
    root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt.test")});
    TSDIDecFrame frame;
    QVERIFY(bvk::testing::ShowActive(&frame));
    TGroupClient& client = *frame.Client();
    QWidget* remove = ToolButton(frame, cmd::kDelete);
    QVERIFY(ClickPath(client, "alt.test"));
    QVERIFY(remove->isEnabled());
    const int enabled = DrawnPixels(remove);
    bvk::testing::ClickRow(client.Tree(), client.RootItem());
    QVERIFY(!remove->isEnabled());
    const int disabled = DrawnPixels(remove);
    QVERIFY2(disabled * 2 >= enabled, qPrintable(QString("%1 of %2").arg(disabled).arg(enabled)));
  }

  // Under a window manager the stored placement comes back as the same five numbers, start after
  // start, normal and maximised; a maximised frame returns to the stored size.
  // Maximised during the session, then closed: the next starts open maximised and go back to the
  // normal rectangle of before, which stays the stored one, cycle after cycle.
  void aFrameMaximisedByTheUserKeepsItsNormalPlacement() {
    ManagerRoot root;
    const std::string ini = ToolsIniPath();
    MakeDirectories(DirName(ini));
    QVERIFY(Profile(ini).Write("BVKGROUP", "Window", "20 30 700 560 5"));
    for (int cycle = 0; cycle < 3; ++cycle) {
      {
        TSDIDecFrame frame;
        frame.ShowAsPlaced();
        QVERIFY(QTest::qWaitForWindowActive(&frame, 30000));
        if (cycle == 0) {
          QTRY_COMPARE_WITH_TIMEOUT(frame.frameGeometry(), QRect(20, 30, 700, 560), kWindowManagerMs);
          frame.showMaximized();
        }
        QTRY_VERIFY_WITH_TIMEOUT(MaximisedInStateAndSize(frame), kWindowManagerMs);
        frame.close();
      }
      QCOMPARE(QString::fromStdString(Profile(ini).GetString("BVKGROUP", "Window", "")), QString("20 30 700 560 3"));
      TSDIDecFrame frame;
      frame.ShowAsPlaced();
      QVERIFY(QTest::qWaitForWindowActive(&frame, 30000));
      QTRY_VERIFY_WITH_TIMEOUT(frame.isMaximized(), kWindowManagerMs);
      frame.showNormal();
      QTRY_COMPARE_WITH_TIMEOUT(frame.frameGeometry(), QRect(20, 30, 700, 560), kWindowManagerMs);
      frame.showMaximized();
      QTRY_VERIFY_WITH_TIMEOUT(MaximisedInStateAndSize(frame), kWindowManagerMs);
      frame.close();
      QCOMPARE(QString::fromStdString(Profile(ini).GetString("BVKGROUP", "Window", "")), QString("20 30 700 560 3"));
    }
  }

  void placementDoesNotGrowByTheDecorations_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("normal") << "20 30 700 560 5";
    QTest::newRow("maximised") << "30 20 660 550 3";
  }
  void placementDoesNotGrowByTheDecorations() {
    QFETCH(QString, stored);
    ManagerRoot root;
    const std::string ini = ToolsIniPath();
    MakeDirectories(DirName(ini));
    QVERIFY(Profile(ini).Write("BVKGROUP", "Window", stored.toStdString()));
    const QStringList n = stored.split(' ');
    const QSize size(n[2].toInt(), n[3].toInt());
    const bool maximised = n[4] == "3";
    for (int start = 0; start < 3; ++start) {
      TSDIDecFrame frame;
      frame.ShowAsPlaced();
      QVERIFY(QTest::qWaitForWindowActive(&frame, 30000));
      if (maximised) {
        QTRY_VERIFY_WITH_TIMEOUT(frame.isMaximized() && frame.frameGeometry().size() != frame.size(),
                                 kWindowManagerMs);  // decorated
      } else {
        QTRY_COMPARE_WITH_TIMEOUT(frame.frameGeometry().size(), size, kWindowManagerMs);
        QTRY_COMPARE_WITH_TIMEOUT(frame.frameGeometry().topLeft(), QPoint(n[0].toInt(), n[1].toInt()), kWindowManagerMs);
      }
      frame.close();
      QCOMPARE(QString::fromStdString(Profile(ini).GetString("BVKGROUP", "Window", "")), stored);
    }
    if (!maximised) return;
    TSDIDecFrame frame;
    frame.ShowAsPlaced();
    QVERIFY(QTest::qWaitForWindowActive(&frame, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(frame.isMaximized(), kWindowManagerMs);
    frame.showNormal();
    QTRY_COMPARE_WITH_TIMEOUT(frame.frameGeometry().size(), size, kWindowManagerMs);
  }
};

int main(int argc, char** argv) { return bvk::testing::RunDesktopTest<ManagerDesktopTest>(argc, argv); }
#include "desktop_x11_qtest.moc"
