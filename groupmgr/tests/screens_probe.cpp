// Renders the manager offscreen into <dir> (argv[1]): the frame with a group chosen
// (bvkgroup.png), its permissions (bvkgroup-permissions.png) and the filter dialog
// (bvkgroup-filter.png), on a private root of sample groups. For the README; nothing is asserted.
#include <QApplication>
#include <QDir>
#include <QTimer>

#include "groupmgr/editfilterdlg.h"
#include "groupmgr/grouppanedlg.h"
#include "groupmgr/panecontrol.h"
#include "groupmgr/sdidecframe.h"
#include "groupmgr/tests/groupmgr_fixture.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::groupmgr;
using bvk::groupmgr::testing::ManagerRoot;

namespace {
// Expands the item first, then returns the matching child, or the item itself when no child
// matches, so a missing name leaves the walk at the deepest level found; item must not be null.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  item->setExpanded(true);
  for (int i = 0; i < item->childCount(); ++i) {
    if (item->child(i)->text(0) == text) return item->child(i);
  }
  return item;
}
}  // namespace

int main(int argc, char** argv) {
  // The output directory is argv[1]; without it the probe ends with status 2.
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  ui::FakeUiServices services;
  ManagerRoot root;
  // The sample catalogs and users are all written before the frame is constructed at the frame
  // line below.
  GroupRecord c = ManagerRoot::Newsgroup("comp.lang.c", 42);
  c.description = "The C programming language";
  c.filterRules = "Subject:='make money'~D;From:='spam.example'~M<junk>";
  c.flags |= groupflags::kRestricted;
  root.WriteCatalog("comp.cat", {c, ManagerRoot::Newsgroup("comp.lang.misc", 3), ManagerRoot::Newsgroup("comp.os.linux", 7)});
  root.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt.test", 1)});
  root.WriteUsers({ManagerRoot::User("ann", "comp.*"), ManagerRoot::User("bob", "!comp.lang.c;comp.*"),
                   ManagerRoot::User("staff", "comp.*", userflags::kGroup)});
  QDir dir(QString::fromLocal8Bit(argv[1]));

  TSDIDecFrame frame;
  frame.resize(900, 560);
  frame.show();
  // Walks comp, lang, c, expanding each level; selecting the item fills the pane before the first
  // grab.
  QTreeWidgetItem* item = Child(Child(Child(frame.Client()->RootItem(), "comp"), "lang"), "c");
  frame.Client()->Tree()->setCurrentItem(item);
  // Lets pending layout and paint events run, so grab() captures the frame as it now stands.
  QCoreApplication::processEvents();
  frame.grab().save(dir.filePath("bvkgroup.png"));
  if (auto* pane = dynamic_cast<TGroupPaneDlg*>(frame.Client()->Pane()->PaneDialog())) {
    // Tab 2 is brought to the front for the permissions image, and events are processed again
    // before grabbing.
    pane->Form().ShowTab(2);
    QCoreApplication::processEvents();
    frame.grab().save(dir.filePath("bvkgroup-permissions.png"));
  }
  std::string rule = "Subject:='make money'~D";
  // The filter dialog is built directly on one rule string and parented to the frame; Setup runs
  // before show.
  EditFilterDlg filter(&frame, rule);
  filter.Setup();
  filter.show();
  QCoreApplication::processEvents();
  filter.grab().save(dir.filePath("bvkgroup-filter.png"));
  // Nothing is checked: the status is 0 even when a save or the pane cast failed.
  return 0;
}
