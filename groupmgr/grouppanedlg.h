#pragma once
// The property pane of the selected group (4500): settings, filter rules and statistics,
// permissions, "Save changes to subgroups" and Save. It edits the tree item's record, shared
// with the item; Save stores it through the client (permissions first, then the group).
#include <memory>

#include "common/catalog.h"
#include "groupmgr/groupform.h"
#include "groupmgr/panecontrol.h"

namespace bvk::groupmgr {

class TGroupClient;

class TGroupPaneDlg : public TPaneDialog {
 public:
  TGroupPaneDlg(TGroupClient& client, std::shared_ptr<GroupRecord> record, bool root);
  void EvCommand(int id, ui::Notify notify) override;
  bool CanSave() const override;
  bool Save() override;
  GroupForm& Form() { return form_; }
  // The tab every new pane shows first (the last one chosen).
  static int currentTab;

 protected:
  void SetupWindow() override;

 private:
  bool PermissionsEditable() const;
  TGroupClient& client_;
  std::shared_ptr<GroupRecord> record_;
  bool root_;
  GroupForm form_;
};

}  // namespace bvk::groupmgr
