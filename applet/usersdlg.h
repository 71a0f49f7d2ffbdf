#pragma once
// The Users/Groups card (dialog 1080): the records of users.dat, users and user groups, sorted
// by name without regard to case. Add (a user, a group, or in local mode an import file), Edit
// and Remove change the card's list; the save sends or writes only the removals and the records
// an editor returned with OK, and users.dat stays in name order.
#include "applet/appletcard.h"
#include "applet/recordlist.h"

namespace bvk::applet {

// The list image of a user record: 2 Unix group (0x2), 1 group (0x1), 0 user.
int UserImage(uint32_t flags);

class UsersDlg : public AppletCard {
 public:
  UsersDlg();

  bool SaveData() override;
  void SetData() override;
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  bool IsDirty() override { return Dirty(); }
  void EvCommand(int id, ui::Notify notify) override;

  RecordListModel<UserRecord>& Model() { return model_; }

 protected:
  void SetupWindow() override;

 private:
  bool LoadRemote(admin::AdminChannel& channel, std::vector<UserRecord>& records);
  void Fill();
  void ShowItem(int index);
  std::vector<UserRecord> AllRecords() const;
  void TakeMemberChanges(const std::vector<UserRecord>& all, int edited);
  void Add();
  void Edit();
  void Remove();
  void EnableButtons();

  RecordListModel<UserRecord> model_;
};

}  // namespace bvk::applet
