// Drives the sheet against a real service in one of the ways a user meets remote mode. Opens it
// with the connection text of argv[1] ("host;login;password", the port from RemotePort of this
// root) and does what argv[2] names:
//   log NAME       shows the service's log NAME from the Event-Log card; prints "copy PATH"
//   client NAME    clicks the client entry NAME on the Feeds card, Edit, prints the two lists,
//                  moves nothing, OK, then OK on the sheet
//   newclient      Add, "New client feed": prints whether "Create new groups" starts checked
//   pushgroups NAME  edits the push feed NAME and lists the service's groups ("Show local
//                  newsgroups"); prints them
// Exits 0 when it ran in remote mode with no message shown.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/brantovikdlg.h"
#include "applet/editors/editfeeddlg.h"
#include "applet/editors/newsgrouppage.h"
#include "applet/indexcard.h"
#include "applet/indextab.h"
#include "applet/logbox.h"
#include "testing/clicks.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::applet;

namespace {

QString Rows(QTreeWidget* tree) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
  return out.join(',');
}

// Every item below the root of a group tree, as dotted names.
void Groups(QTreeWidgetItem* item, const QString& prefix, QStringList& out) {
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    const QString name = prefix.isEmpty() ? child->text(0) : prefix + "." + child->text(0);
    if (child->childCount() == 0) out << name;
    Groups(child, name, out);
  }
}

QTreeWidgetItem* RowNamed(QTreeWidget* list, const char* name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(0) == QLatin1String(name)) return list->topLevelItem(i);
  }
  return nullptr;
}

void ClickButton(QWidget* parent, int id) {
  QTest::mouseClick(parent->findChild<QPushButton*>(QStringLiteral("c%1").arg(id)), Qt::LeftButton);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication app(argc, argv);
  ui::FakeUiServices services;
  const std::string mode = argv[2];
  const char* name = argc > 3 ? argv[3] : "";
  Hooks().pickMenu = [](const QStringList&) { return 0; };  // "New client feed"
  BrantovikDlg sheet(nullptr, argv[1]);
  sheet.AddCards();
  sheet.Setup();
  sheet.show();
  if (!QTest::qWaitForWindowExposed(&sheet)) return 3;
  QCoreApplication::processEvents();  // the queued connect of the connection text
  const bool remote = admin::AdminSocket() != nullptr;
  std::printf("remote %d\n", remote ? 1 : 0);
  bool ok = remote;

  if (mode == "log") {
    sheet.Strip()->SelectTab(4);
    QWidget* card = sheet.Strip()->Card(4);
    auto* box = dynamic_cast<TLogBox*>(card->findChild<QWidget*>("c910"));
    int index = -1;
    for (int i = 0; box && i < box->count(); ++i) {
      if (box->GetLogFileName(i) == name) index = i;
    }
    if (index < 0) return 4;
    box->setCurrentIndex(index);
    services.dialogs.push_back([](ui::UiDialog& d) {  // the viewer choice: as it stands
      d.findChild<QPushButton*>(QStringLiteral("c%1").arg(ui::kIdOk))->click();
      return d.result();
    });
    ClickButton(card, 920);
    ok = ok && !services.programs.empty();
    if (!services.programs.empty()) std::printf("copy %s\n", services.programs.back().back().toUtf8().constData());
  } else if (mode == "client" || mode == "pushgroups") {
    sheet.Strip()->SelectTab(1);
    QWidget* card = sheet.Strip()->Card(1);
    auto* list = card->findChild<QTreeWidget*>("c100");
    QTreeWidgetItem* row = RowNamed(list, name);
    if (!row) return 4;
    bvk::testing::ClickRow(list, row);
    if (mode == "client") {
      services.dialogs.push_back([](ui::UiDialog& d) {
        std::printf("available %s\n", Rows(d.ControlAs<QTreeWidget>(200)).toUtf8().constData());
        std::printf("permitted %s\n", Rows(d.ControlAs<QTreeWidget>(210)).toUtf8().constData());
        d.findChild<QPushButton*>(QStringLiteral("c%1").arg(ui::kIdOk))->click();
        return d.result();
      });
    } else {
      services.dialogs.push_back([](ui::UiDialog& d) {
        auto& editor = dynamic_cast<editors::EditFeedDlg&>(d);
        editor.findChild<QPushButton*>("c617")->click();
        QElapsedTimer wait;
        wait.start();
        while (editor.Groups().Download().Running() && wait.elapsed() < 20000) QTest::qWait(20);
        QStringList groups;
        QTreeWidget* tree = editor.Groups().Available();
        if (tree->topLevelItemCount() > 0) Groups(tree->topLevelItem(0), QString(), groups);
        std::printf("groups %s\n", groups.join(',').toUtf8().constData());
        std::printf("failure %s\n", editor.Groups().Download().Failure().c_str());
        return int(ui::kIdCancel);
      });
    }
    ClickButton(card, 120);
    if (mode == "client") ClickButton(&sheet, ui::kIdOk);
  } else if (mode == "newclient") {
    sheet.Strip()->SelectTab(1);
    QWidget* card = sheet.Strip()->Card(1);
    services.dialogs.push_back([](ui::UiDialog& d) {
      std::printf("create %d\n", d.Checked(170) ? 1 : 0);
      return int(ui::kIdCancel);
    });
    ClickButton(card, 110);
  } else {
    return 2;
  }
  for (const auto& m : services.messages) std::printf("message %s\n", m.text.toUtf8().constData());
  std::fflush(stdout);
  return ok && services.messages.empty() ? 0 : 1;
}
