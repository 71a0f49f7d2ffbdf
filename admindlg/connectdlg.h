#pragma once
// The connect dialog of a remote administration session (dialog 1000, "Connect to..."): host,
// port, login, password and "Remember password" over the caller's five buffers, which it reads
// when it opens and fills on OK. The caller connects and logs in itself.
#include "admindlg/connectform.h"
#include "uikit/uidialog.h"

namespace bvk::admin {

class TConnectDlg : public ui::UiDialog {
 public:
  TConnectDlg(QWidget* parent, ConnectFields& buffers);
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  ConnectFields Typed() const;
  ConnectFields& buffers_;
};

}  // namespace bvk::admin
