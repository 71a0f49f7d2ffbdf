// Renders each card of the sheet offscreen into <dir>/<n>-<title>.png (argv[1]), on the root
// that BRANTOVIK_ROOT names. For the README; nothing is asserted.
#include <QApplication>
#include <QDir>

#include "applet/brantovikdlg.h"
#include "applet/indextab.h"
#include "uikit/fakeuiservices.h"

using namespace bvk::applet;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  bvk::ui::FakeUiServices services;
  BrantovikDlg sheet(nullptr, nullptr);
  sheet.AddCards();
  sheet.Setup();
  sheet.show();
  QDir dir(QString::fromLocal8Bit(argv[1]));
  for (int i = 0; i < sheet.Strip()->Count(); ++i) {
    sheet.Strip()->SelectTab(i);
    QCoreApplication::processEvents();
    QString title = QString::fromStdString(sheet.Strip()->Model().Title(i)).toLower().replace('/', '-');
    sheet.grab().save(dir.filePath(QStringLiteral("%1-%2.png").arg(i + 1).arg(title)));
  }
  return 0;
}
