#pragma once
// The about box (22000, "About..."): the program's picture, name and version, centred on the
// screen.
#include <QPixmap>
#include <QSize>

#include "uikit/uidialog.h"

namespace bvk::groupmgr {

// The program's picture, drawn at the size of the original bitmap.
constexpr QSize kAboutPictureSize(180, 155);
QPixmap AboutPicture();

class TAboutDlg : public ui::UiDialog {
 public:
  explicit TAboutDlg(QWidget* parent);

 protected:
  void SetupWindow() override;
};

}  // namespace bvk::groupmgr
