// Renders each card of the sheet offscreen into <dir>/<n>-<title>.png (argv[1]), on the root
// that BRANTOVIK_ROOT names, then the feed editor (7-feed-editor.png) and the client-entry editor
// with the users of that root (8-client-entry.png). For the README; nothing is asserted.
#include <QApplication>
#include <QDir>

#include "applet/brantovikdlg.h"
#include "applet/editors/editors.h"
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
  auto grab = [&](const QString& name) {
    services.dialogs.push_back([&dir, name](bvk::ui::UiDialog& d) {
      d.show();
      QCoreApplication::processEvents();
      d.grab().save(dir.filePath(name));
      return 2;
    });
  };
  bvk::EditorContext context{services};
  bvk::FeedRecord pull;
  pull.name = "news.peer.example";
  pull.port = 119;
  pull.description = "Upstream";
  pull.flags = bvk::feedflags::kPull;
  pull.schedule = "0000001270";
  pull.list = "comp.*";
  grab("7-feed-editor.png");
  bvk::EditFeed(&sheet, pull, context);
  bvk::FeedRecord entry;
  entry.name = "10.*;192.168.*";
  entry.description = "the office";
  entry.flags = bvk::feedflags::kClient | 0x10;  // login required
  grab("8-client-entry.png");
  bvk::EditClientEntry(&sheet, entry, context);
  return 0;
}
