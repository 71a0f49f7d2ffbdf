#pragma once
// The Info card (dialog 1040): the product and its version, and the support message, which
// saves every card first.
#include <QPixmap>

#include "applet/appletcard.h"

namespace bvk::applet {

constexpr const char* kProductVersion = "1.00";

// The product picture (bitmap 2000) of the Info card and the support message.
QPixmap ProductPicture();

class InfoDlg : public AppletCard {
 public:
  InfoDlg();
  bool SaveData() override;
  void SetData() override;
  bool SetDirty(bool) override { return true; }
  bool IsDirty() override { return false; }
  void EvCommand(int id, ui::Notify notify) override;
  void SupportWizard();

 protected:
  void SetupWindow() override;
};

}  // namespace bvk::applet
