#pragma once
// The support message (dialog 2100): sender, recipient, mail server, the problem and the report
// sections. Show writes the report and opens it; Send mails it from this machine, or has the
// remote service mail it. A local Send that fails says so.
#include <string>

#include "uikit/uidialog.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

class SupportDlg : public ui::UiDialog {
 public:
  SupportDlg(QWidget* parent, const std::string& sender, const std::string& mailServer);
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;

 private:
  void EnableButtons();
  void ShowOrSend(bool send);

  std::string sender_;
  std::string mailServer_;
};

}  // namespace bvk::applet
