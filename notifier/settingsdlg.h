#pragma once
// The settings dialog: host, port, group, login, intervals, the announcement and the sound.
// OK writes the settings into the profile (the password in its protected form; without a login
// both login keys are deleted); Cancel writes nothing.
#include "platform/profile.h"
#include "uikit/uidialog.h"

namespace bvk::tide {

class SettingsDlg : public ui::UiDialog {
 public:
  explicit SettingsDlg(Profile& profile, QWidget* parent = nullptr);

  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void UpdateControls();
  void ChooseSoundFile();

  Profile& profile_;
};

}  // namespace bvk::tide
