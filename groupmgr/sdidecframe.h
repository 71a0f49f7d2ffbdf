#pragma once
// The manager's main frame: the flat tool bar at the top, the status bar (menu and button hints)
// at the bottom, the client window in the middle, the menu and its keys. The frame keeps its
// placement in the per-user bvktools.ini, section BVKGROUP, key Window: "left top width height
// show" with show 3 when it was maximised at exit, else 5.
#include <QMainWindow>
#include <QMargins>

#include <map>
#include <string>

#include "groupmgr/flattoolbar.h"
#include "groupmgr/groupclient.h"

namespace bvk::groupmgr {

class TSDIDecFrame : public QMainWindow {
 public:
  // `showRequest` is the start's show command (7: minimised without activation).
  explicit TSDIDecFrame(int showRequest = 1);
  TGroupClient* Client() const { return client_; }
  TControlbar97* ToolBar() const { return toolBar_; }
  QAction* Action(int id) const;
  // The show command the placement asks for (1, 3 maximised, 5, 7 minimised).
  int ShowCommand() const { return showCommand_; }
  void ShowAsPlaced();
  void CmHelpContents();
  void CmHelpAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The window manager tells the decorations only after the frame is shown: the stored size is
  // fitted when they are first known in the normal state.
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenu();
  void BuildToolBar();
  void ReadPlacement();
  void WritePlacement();
  void FitPlacedFrame();
  void MaximiseIfPending();
  TGroupClient* client_;
  TControlbar97* toolBar_ = nullptr;
  std::map<int, QAction*> actions_;
  int showCommand_ = 1;
  bool placed_ = false;
  QSize placedFrameSize_;  // the stored frame size, decorations included (invalid: none stored)
  QRect placedFrame_;      // the stored frame rectangle
  bool fitPending_ = false;  // the stored size awaits the decorations
  QMargins normalMargins_;   // the decorations of the normal state, once known
  bool maximiseAfterFit_ = false;  // a maximised start waits for the normal rectangle
};

// $XDG_CONFIG_HOME/brantovik/bvktools.ini (default ~/.config).
std::string ToolsIniPath();
// The placement text of a frame: its rectangle with decorations (frame), the client area
// (inner), and the normal client area that a maximised frame returns to.
std::string PlacementText(const QRect& frame, const QRect& inner, const QRect& normal, bool maximised);

}  // namespace bvk::groupmgr
