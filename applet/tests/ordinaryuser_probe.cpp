// Opens the sheet on this machine as the user it runs as (the test makes it an ordinary one),
// prints what the System card shows and what the user was told, tries to type a port and
// presses OK.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "applet/brantovikdlg.h"
#include "applet/indexcard.h"
#include "applet/indextab.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::applet;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::FakeUiServices services;
  BrantovikDlg sheet(nullptr, nullptr);
  sheet.AddCards();
  sheet.Setup();
  sheet.show();
  if (!QTest::qWaitForWindowExposed(&sheet)) return 3;
  TIndexCard* system = sheet.Strip()->Card(0);
  TIndexCard* options = sheet.Strip()->Card(3);
  std::printf("state %s\n", system->Text(301).toUtf8().constData());
  std::printf("port [%s] enabled %d\n", system->Text(230).toUtf8().constData(), system->IsEnabled(230) ? 1 : 0);
  std::printf("anyadapter %d special %d\n", system->Checked(250) ? 1 : 0, system->Checked(260) ? 1 : 0);
  std::printf("newspath [%s]\n", options->Text(300).toUtf8().constData());
  std::printf("connect %d ok %d\n", system->IsEnabled(110) ? 1 : 0, system->IsEnabled(ui::kIdOk) ? 1 : 0);
  for (const auto& m : services.messages) std::printf("message %s\n", QString(m.text).replace('\n', '|').toUtf8().constData());
  QTest::keyClicks(system->Control(230), "563");
  std::printf("typed [%s]\n", system->Text(230).toUtf8().constData());
  QTest::mouseClick(system->ControlAs<QPushButton>(ui::kIdOk), Qt::LeftButton);
  std::printf("result %d\n", sheet.result());
  std::fflush(stdout);
  return 0;
}
