// Drives the sheet against a real service whose session ends under it. With argv[1] a connection
// text ("host;login;password", the port from RemotePort of this root) the sheet connects, adds a
// client entry on the Feeds card, changes the host name and the expiry, then:
//   kill   prints "ready", waits for a line on standard input (the test has killed the service
//          meanwhile), and clicks Show on the Event-Log card (its fetch finds the session gone)
//   stop   clicks Stop on the System card
// Then it prints what the sheet shows (caption, System card, feeds, expiry, messages) and presses
// OK. With argv[1] "-" it opens the sheet on this machine and presses OK at once.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>
#include <string>

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/brantovikdlg.h"
#include "applet/indexcard.h"
#include "applet/indextab.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::applet;

namespace {

void Click(QWidget* card, int id) {
  auto* button = card->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(id));
  if (button) QTest::mouseClick(button, Qt::LeftButton);
}

QString Rows(QTreeWidget* tree) {
  QStringList out;
  for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
  return out.join(',');
}

void Print(const char* key, const QString& value) { std::printf("%s %s\n", key, value.toUtf8().constData()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  ui::FakeUiServices services;
  const bool local = std::strcmp(argv[1], "-") == 0;
  const std::string mode = argc > 2 ? argv[2] : "";
  Hooks().pickMenu = [](const QStringList&) { return 0; };  // "New client feed"
  Hooks().editClientEntry = [](QWidget*, FeedRecord& r) {
    r.name = "10.*;192.168.*";
    r.description = "lan";
    return true;
  };
  BrantovikDlg sheet(nullptr, local ? nullptr : argv[1]);
  sheet.AddCards();
  sheet.Setup();
  sheet.show();
  if (!QTest::qWaitForWindowExposed(&sheet)) return 3;
  QCoreApplication::processEvents();  // the queued connect of the connection text
  TIndexTab* strip = sheet.Strip();
  TIndexCard* system = strip->Card(0);
  TIndexCard* feeds = strip->Card(1);
  TIndexCard* options = strip->Card(3);
  TIndexCard* log = strip->Card(4);
  if (local) {
    Click(options, ui::kIdOk);
    return sheet.result() == 1 ? 0 : 1;
  }
  std::printf("remote %d\n", admin::AdminSocket() ? 1 : 0);
  if (!admin::AdminSocket()) return 4;

  strip->SelectTab(1);
  Click(feeds, 110);
  strip->SelectTab(0);
  system->ControlAs<QLineEdit>(240)->setText("changed.example");
  strip->SelectTab(3);
  options->ControlAs<QLineEdit>(250)->setText("9");

  if (mode == "kill") {
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 5;
    strip->SelectTab(4);
    if (log->ControlAs<QComboBox>(910)->count() == 0) return 6;
    Click(log, 920);
  } else if (mode == "stop") {
    strip->SelectTab(0);
    Click(system, system->Control(403)->isVisible() ? 403 : 303);
  } else {
    return 2;
  }

  Print("caption", sheet.windowTitle());
  Print("location", system->Text(100));
  std::printf("disconnect %d\n", system->IsEnabled(120) ? 1 : 0);
  Print("state", system->Text(301));
  Print("hostname", system->Text(240));
  Print("port", system->Text(230));
  std::printf("anyadapter %d\n", system->Checked(250) ? 1 : 0);
  Print("feeds", Rows(feeds->ControlAs<QTreeWidget>(100)));
  Print("expiry", options->Text(250));
  std::printf("dirty %d\n", sheet.IsDirty() ? 1 : 0);
  for (const auto& m : services.messages) Print("message", QString(m.text).replace('\n', ' '));
  Click(options, ui::kIdOk);
  std::printf("result %d\n", sheet.result());
  std::fflush(stdout);
  return 0;
}
