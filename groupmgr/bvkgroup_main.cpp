// bvkgroup: the graphical newsgroup manager.
#include <QApplication>

#include "groupmgr/sdidecframe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("BRANTOVIK Newsgroup-Manager -- <local>");
  bvk::groupmgr::TSDIDecFrame frame;
  frame.ShowAsPlaced();
  return app.exec();
}
