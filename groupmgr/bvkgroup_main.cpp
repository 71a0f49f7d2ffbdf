// bvkgroup: the graphical newsgroup manager.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "groupmgr/sdidecframe.h"
#include "platform/x11/display.h"

int main(int argc, char** argv) {
  // Before the application object, which needs a display: the usage is for a terminal.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("Usage: bvkgroup [Qt options]\n"
                "The newsgroup manager of the BRANTOVIK news service; see bvkgroup(1).\n");
    return 0;
  }
  if (bvk::ReportNoDisplay("bvkgroup", bvk::kAdministrationHint, argc, argv)) return bvk::kNoDisplayStatus;
  QApplication app(argc, argv);
  app.setApplicationName("BRANTOVIK Newsgroup-Manager -- <local>");
  bvk::groupmgr::TSDIDecFrame frame;
  frame.ShowAsPlaced();
  return app.exec();
}
