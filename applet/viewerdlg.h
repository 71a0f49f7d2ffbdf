#pragma once
// The choice of the log viewer (dialog 1450, "View log.."): the default viewer, or a program.
// On OK the caller's text holds the program, or "NOTEPAD.EXE" for the default.
#include <string>

#include "uikit/uidialog.h"

namespace bvk::applet {

class ViewerDlg : public ui::UiDialog {
 public:
  ViewerDlg(QWidget* parent, std::string& viewer);
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  std::string& viewer_;
};

}  // namespace bvk::applet
