#pragma once
// The schedule editors (dialogs 1200 and 1210, "Edit task..."): each edits the caller's
// TimerSpec, rebuilds it from the controls after every change, shows its sentence in 100 and
// enables OK only while the entry is valid. On OK the TimerSpec holds the entry; on Cancel it is
// left as it was.
#include "admindlg/scheduleform.h"
#include "uikit/uidialog.h"

namespace bvk::admin {

class ScheduleDlgBase : public ui::UiDialog {
 public:
  void EvCommand(int id, ui::Notify notify) override;
  // The form the controls show now.
  ScheduleForm Form() const;

 protected:
  ScheduleDlgBase(QWidget* parent, TimerSpec* entry, ScheduleKind kind);
  void SetupWindow() override;
  void CmOk() override;
  void UpdateTaskView();

 private:
  void ShowForm(const ScheduleForm& form);
  TimerSpec* entry_;
  ScheduleKind kind_;
};

// Pull and push feeds: once (at start or at a time) or periodically, and a size limit.
class TScheduleDlg : public ScheduleDlgBase {
 public:
  TScheduleDlg(QWidget* parent, TimerSpec* entry) : ScheduleDlgBase(parent, entry, ScheduleKind::kPullPush) {}
};

// Import and export feeds: immediately, once or periodically; every entry carries trigger 1.
class TScheduleDlg2 : public ScheduleDlgBase {
 public:
  TScheduleDlg2(QWidget* parent, TimerSpec* entry) : ScheduleDlgBase(parent, entry, ScheduleKind::kImportExport) {}
};

}  // namespace bvk::admin
