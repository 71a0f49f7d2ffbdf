#pragma once
// The group chooser (dialog 2000, "Choose Usergroup"): the groups of this machine's NSS in
// local mode, those of the service's machine through the session (GETSTREAM NTUSERS), as
// "name  (comment)" in a sorted list. "Choose" hands back the name before the comment.
#include <string>
#include <string_view>
#include <vector>

#include "uikit/uidialog.h"

namespace bvk::admin {

class AdminChannel;

constexpr int kMaxListedGroups = 255;

// The group name of a list entry: the text before its first "(", without the blanks before it.
std::string GroupNameOfEntry(std::string_view entry);
// The entries in the one order of names: a-z folded to A-Z, then bytes ("adm", "Debian-exim",
// "_ssh"), whatever order the domain or the service gave.
void SortGroupEntries(std::vector<std::string>& entries);

class NtUserDialog : public ui::UiDialog {
 public:
  // name: in, the current group name; out, the chosen one (at most 255 bytes).
  NtUserDialog(QWidget* parent, std::string& name, AdminChannel* session);
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  bool HasSelection() const;
  std::string& name_;
  AdminChannel* session_;
};

}  // namespace bvk::admin
