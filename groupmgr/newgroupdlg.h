#pragma once
// The new-group dialog (4600, "New Newsgroup"): name and settings, filter rules, and in local
// mode the permissions, applied at OK as the pane applies them. OK refuses a name that an
// existing newsgroup has, reading the levels along the name first (a set of that name is no
// newsgroup and may become one).
#include "common/catalog.h"
#include "groupmgr/groupform.h"
#include "uikit/uidialog.h"

namespace bvk::groupmgr {

class TGroupClient;

class NewGroupDlg : public ui::UiDialog {
 public:
  NewGroupDlg(QWidget* parent, TGroupClient& client, GroupRecord& record);
  void EvCommand(int id, ui::Notify notify) override;
  GroupForm& Form() { return form_; }

 protected:
  void SetupWindow() override;
  void CmOk() override;
  void CmCancel() override;

 private:
  void CheckName();
  TGroupClient& client_;
  GroupRecord& record_;
  GroupForm form_;
  bool modified_ = false;
};

}  // namespace bvk::groupmgr
