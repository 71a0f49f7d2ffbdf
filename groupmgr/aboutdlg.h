#pragma once
// The about box (22000, "About..."): the program's picture, name and version, centred on the
// screen.
#include "uikit/uidialog.h"

namespace bvk::groupmgr {

class TAboutDlg : public ui::UiDialog {
 public:
  explicit TAboutDlg(QWidget* parent);

 protected:
  void SetupWindow() override;
};

}  // namespace bvk::groupmgr
