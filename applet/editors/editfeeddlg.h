#pragma once
// The feed editor (dialog 1600, "Edit Feed") for one pull or one push feed: host settings, the
// schedule tasks and the two stamps, the receive or forward options, and the group patterns with
// a tree of available groups downloaded from the peer (or, for a push feed, listed from the
// local catalogs or downloaded from the administered service). The record and the stamps are
// written only by OK; a list that does not fit its field keeps the dialog open with a message.
#include <ctime>
#include <memory>

#include "applet/editors/feededitormodel.h"
#include "uikit/uidialog.h"
#include "uikit/uiservices.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::editors {

class NewsgroupPage;
class TaskList;

// This machine's service Flags, the defaults of new records in local mode.
uint32_t ServiceFlagsForEditors();

class EditFeedDlg : public ui::UiDialog {
 public:
  EditFeedDlg(QWidget* parent, FeedRecord& record, FeedStamps& stamps, ui::UiServices& services,
              admin::AdminChannel* session);
  ~EditFeedDlg() override;
  void EvCommand(int id, ui::Notify notify) override;

  // The form the controls show now.
  FeedForm Form() const;
  NewsgroupPage& Groups() { return *groups_; }
  // The service Flags that a new record's defaults come from (this machine's until set).
  void SetServiceFlags(uint32_t flags) { serviceFlags_ = flags; }

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void ShowForm(const FeedForm& form);
  void UpdateEnabling();
  void StartOrStopDownload();
  void ShowLocalGroups();

  FeedRecord& record_;
  FeedStamps& stamps_;
  ui::UiServices& services_;
  admin::AdminChannel* session_;
  bool push_;
  std::unique_ptr<TaskList> tasks_;
  std::unique_ptr<NewsgroupPage> groups_;
  QString downloadCaption_;
  uint32_t serviceFlags_ = ServiceFlagsForEditors();
};

// The local time that a new record's defaults come from.
std::tm LocalNow(ui::UiServices& services);
// Shows our message for a list that does not fit its field.
void ReportTooLong(ui::UiServices& services, const char* what);

}  // namespace bvk::editors
