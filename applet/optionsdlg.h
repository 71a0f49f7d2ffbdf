#pragma once
// The Options card (dialog 1070): scrambled article files, automatic group creation, the database
// size limit, the default expiry, the update interval and the four working directories, each
// with a chooser on this machine or, through the session, on the service's host.
#include "applet/appletcard.h"

namespace bvk::applet {

class OptionsDlg : public AppletCard {
 public:
  OptionsDlg();

  bool SaveData() override;
  void SetData() override;
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  bool IsDirty() override { return Dirty(); }
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;

 private:
  void EnableDependents();
  void Browse(int editId);
};

}  // namespace bvk::applet
