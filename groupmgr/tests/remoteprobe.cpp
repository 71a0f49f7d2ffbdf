// Drives the manager against a service for the loopback test: connects through the connect
// dialog, prints the tree levels it reads, edits comp.lang.c in the pane, creates a group,
// and disconnects. Every message box is printed and answered Yes/OK.
// Usage: groupmgr_remoteprobe HOST PORT LOGIN PASSWORD
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

#include "admindlg/adminchannel.h"
#include "admindlg/connectdlg.h"
#include "groupmgr/groupclient.h"
#include "groupmgr/grouppanedlg.h"
#include "groupmgr/newgroupdlg.h"
#include "groupmgr/panecontrol.h"
#include "groupmgr/sdidecframe.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::groupmgr;

namespace {

// Returns the first direct child whose first-column text equals text, or nullptr; a null item also
// gives nullptr, so a lookup chained through a missing level stays null instead of crashing.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; item && i < item->childCount(); ++i) {
    if (item->child(i)->text(0) == text) return item->child(i);
  }
  return nullptr;
}

// Prints the label, then the first-column texts of the item's direct children, on one line; a null
// item prints the label alone, so a missing level shows as an empty list.
void PrintLevel(const char* label, QTreeWidgetItem* item) {
  std::printf("%s:", label);
  for (int i = 0; item && i < item->childCount(); ++i) std::printf(" %s", item->child(i)->text(0).toUtf8().constData());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly four arguments are needed (host, port, login, password); anything else ends with
  // status 2 before any Qt object exists.
  if (argc != 5) return 2;
  QApplication app(argc, argv);
  ui::FakeUiServices ui;
  TSDIDecFrame frame;
  TGroupClient& client = *frame.Client();
  const QString host = argv[1], port = argv[2], login = argv[3], password = argv[4];
  // Queued before CmConnect so it is ready when the connect dialog opens: it fills controls 100,
  // 110, 200 and 210 with host, port, login and password, clicks OK and hands back the dialog's
  // result.
  ui.dialogs.push_back([&](ui::UiDialog& d) {
    d.ControlAs<QLineEdit>(100)->setText(host);
    d.ControlAs<QLineEdit>(110)->setText(port);
    d.ControlAs<QLineEdit>(200)->setText(login);
    d.ControlAs<QLineEdit>(210)->setText(password);
    d.ControlAs<QPushButton>(ui::kIdOk)->click();
    return d.result();
  });
  client.CmConnect();
  std::printf("remote: %d\n", client.IsRemote() ? 1 : 0);
  std::printf("caption: %s\n", frame.windowTitle().toUtf8().constData());
  QTreeWidgetItem* root = client.RootItem();
  PrintLevel("top", root);
  QTreeWidgetItem* comp = Child(root, "comp");
  // Each level is expanded before its children are printed; a level that is missing is skipped and
  // prints empty.
  if (comp) comp->setExpanded(true);
  PrintLevel("comp", comp);
  QTreeWidgetItem* lang = Child(comp, "lang");
  if (lang) lang->setExpanded(true);
  PrintLevel("lang", lang);
  // Runs only when comp.lang.c was found; selecting it is what the pane is read from, and the
  // dynamic_cast skips the edit when the pane dialog is of another type.
  if (QTreeWidgetItem* c = Child(lang, "c")) {
    client.Tree()->setCurrentItem(c);
    if (auto* pane = dynamic_cast<TGroupPaneDlg*>(client.Pane()->PaneDialog())) {
      pane->ControlAs<QLineEdit>(110)->setText("Edited remotely");
      std::printf("saved: %d\n", pane->Save() ? 1 : 0);
    }
  }
  // The second handler is queued for the new-group dialog: 100 gets comp.lang.new and 110 gets
  // "Made remotely" before OK.
  ui.dialogs.push_back([](ui::UiDialog& d) {
    d.ControlAs<QLineEdit>(100)->setText("comp.lang.new");
    d.ControlAs<QLineEdit>(110)->setText("Made remotely");
    d.ControlAs<QPushButton>(ui::kIdOk)->click();
    return d.result();
  });
  client.CmNewGroup();
  // The tree is read again from RootItem after CmNewGroup, so this line shows whether
  // comp.lang.new is now under lang.
  PrintLevel("lang", Child(Child(client.RootItem(), "comp"), "lang"));
  client.CmDisconnect();
  std::printf("remote: %d\n", client.IsRemote() ? 1 : 0);
  // The message texts collected by the fake services are printed last, after the disconnect.
  for (const auto& m : ui.messages) std::printf("message: %s\n", m.text.toUtf8().constData());
  return 0;
}
