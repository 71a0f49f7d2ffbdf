#pragma once
// The user editor (dialog 1800, "Edit User") for a user account or a user group, and the user
// import (dialog 2900, "Import from text file"). The editor writes the record only on OK; for a
// group it also hands back the selected members, which ApplyGroupMembers brings into the users'
// member-of lists. In remote mode the access page is disabled (the channel carries no access
// lists) and an existing group's name is read-only.
#include <memory>
#include <vector>

#include "applet/editors/usereditormodel.h"
#include "uikit/uidialog.h"
#include "uikit/uiservices.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::editors {

class NewsgroupPage;

class EditUserDlg : public ui::UiDialog {
 public:
  EditUserDlg(QWidget* parent, UserRecord& record, const std::vector<UserRecord>& all, ui::UiServices& services,
              admin::AdminChannel* session);
  ~EditUserDlg() override;
  void EvCommand(int id, ui::Notify notify) override;
  UserForm Form() const;
  // After OK of a group: its selected members.
  const std::vector<NamedEntry>& SelectedMembers() const { return members_; }
  NewsgroupPage& Groups() { return *groups_; }

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void UpdateEnabling();
  void Move(int from, int to, int image);
  UserRecord& record_;
  const std::vector<UserRecord>& all_;
  ui::UiServices& services_;
  admin::AdminChannel* session_;
  bool group_;
  std::unique_ptr<NewsgroupPage> groups_;
  std::vector<NamedEntry> members_;
};

class ImportUserDlg : public ui::UiDialog {
 public:
  ImportUserDlg(QWidget* parent, std::vector<UserRecord>& users, ui::UiServices& services);
  void EvCommand(int id, ui::Notify notify) override;
  int Added() const { return added_; }

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  std::vector<UserRecord>& users_;
  ui::UiServices& services_;
  int added_ = 0;
};

}  // namespace bvk::editors
