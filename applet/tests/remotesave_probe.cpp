// Drives the sheet against a real service: opens it with the connection text of argv[1]
// ("host;login;password", the port from RemotePort of this root), adds a client entry on the
// Feeds card, changes the expiry on the Options card and presses OK. Prints what it saw; exits 0
// when the sheet closed as OK in remote mode.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/brantovikdlg.h"
#include "applet/feedsdlg.h"
#include "applet/indextab.h"
#include "applet/optionsdlg.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::applet;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  ui::FakeUiServices services;
  Hooks().pickMenu = [](const QStringList&) { return 0; };  // "New client feed"
  Hooks().editClientEntry = [](QWidget*, FeedRecord& r) {
    r.name = "10.*;192.168.*";
    r.description = "lan";
    return true;
  };
  BrantovikDlg sheet(nullptr, argv[1]);
  sheet.AddCards();
  sheet.Setup();
  QCoreApplication::processEvents();  // the queued connect of the connection text
  const bool remote = admin::AdminSocket() != nullptr;
  std::printf("remote %d host %s\n", remote ? 1 : 0, State().settings.HostName.c_str());
  auto* feeds = dynamic_cast<FeedsDlg*>(sheet.Strip()->Card(1));
  feeds->findChild<QPushButton*>("c110")->click();
  auto* options = dynamic_cast<OptionsDlg*>(sheet.Strip()->Card(3));
  options->findChild<QLineEdit*>("c250")->setText("9");
  options->findChild<QPushButton*>("c1")->click();
  std::printf("result %d\n", sheet.result());
  for (const auto& m : services.messages) std::printf("message %s\n", m.text.toUtf8().constData());
  return remote && sheet.result() == 1 && services.messages.empty() ? 0 : 1;
}
