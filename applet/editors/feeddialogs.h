#pragma once
// The client-entry editor (dialog 1700) and the import-feed editor (dialog 1900). Both write the
// caller's record only on OK and keep every bit and field they do not show.
#include <memory>
#include <vector>

#include "applet/editors/feededitormodel.h"
#include "common/userrecord.h"
#include "uikit/uidialog.h"
#include "uikit/uiservices.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::editors {

class TaskList;

uint32_t ServiceFlagsForEditors();

class ClientFeedDlg : public ui::UiDialog {
 public:
  // `users`: the users and groups that may be permitted, in the order they are listed.
  ClientFeedDlg(QWidget* parent, FeedRecord& record, const std::vector<UserRecord>& users, ui::UiServices& services);
  void EvCommand(int id, ui::Notify notify) override;
  ClientForm Form() const;
  // The service Flags that a new record's defaults come from (this machine's until set).
  void SetServiceFlags(uint32_t flags) { serviceFlags_ = flags; }

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void UpdateEnabling();
  void Move(int from, int to);
  FeedRecord& record_;
  const std::vector<UserRecord>& users_;
  ui::UiServices& services_;
  uint32_t serviceFlags_ = ServiceFlagsForEditors();
};

class ImportFeedDlg : public ui::UiDialog {
 public:
  ImportFeedDlg(QWidget* parent, FeedRecord& record, ui::UiServices& services, admin::AdminChannel* session);
  ~ImportFeedDlg() override;
  void EvCommand(int id, ui::Notify notify) override;
  ImportForm Form() const;
  // The service Flags that a new record's defaults come from (this machine's until set).
  void SetServiceFlags(uint32_t flags) { serviceFlags_ = flags; }

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void UpdateEnabling();
  FeedRecord& record_;
  ui::UiServices& services_;
  admin::AdminChannel* session_;
  std::unique_ptr<TaskList> tasks_;
  uint32_t serviceFlags_ = ServiceFlagsForEditors();
};

}  // namespace bvk::editors
