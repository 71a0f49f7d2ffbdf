#pragma once
// The filter rule dialog (4700, "Edit Filter"): a criterion (header field, host, article size)
// and an action (delete, copy, move) over the caller's rule text, which it reads when it opens
// and writes on OK only. Texts that would break the rule are refused with a message.
#include <string>

#include "groupmgr/filterrulecodec.h"
#include "uikit/uidialog.h"

namespace bvk::groupmgr {

class EditFilterDlg : public ui::UiDialog {
 public:
  EditFilterDlg(QWidget* parent, std::string& rule);
  void EvCommand(int id, ui::Notify notify) override;
  FilterForm Form() const;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void EnableCriterion();
  std::string& rule_;
  bool otherHeader_ = false;
};

}  // namespace bvk::groupmgr
