#pragma once
// The Users/Groups card (dialog 1080): the records of users.dat, users and user groups, sorted
// by name without regard to case. Add (a user, a group, or in local mode an import file), Edit
// and Remove change the card's list; the save sends or writes only the removals and the records
// an editor returned with OK, and users.dat stays in name order.
#include "applet/recordlistcard.h"

namespace bvk::applet {

// The list image of a user record: 2 Unix group (0x2), 1 group (0x1), 0 user.
int UserImage(uint32_t flags);

class UsersDlg : public RecordListCard<UserRecord> {
 public:
  UsersDlg() : RecordListCard(1080) {}

  void SetData() override;

 protected:
  void SetupWindow() override;
  std::string FilePath() const override;
  int ImageOf(const UserRecord& record) const override;

 private:
  bool LoadRemote(admin::AdminChannel& channel, std::vector<UserRecord>& records);
  std::vector<UserRecord> AllRecords() const;
  void TakeMemberChanges(const std::vector<UserRecord>& all, int edited);
  void Add() override;
  void Edit() override;
};

}  // namespace bvk::applet
