#pragma once
// The Event-Log card (dialog 1050): log level, days to keep, the log directory or an ODBC data
// source, and the daily log files of the service's host, newest first, to show (with this
// machine's viewer, after fetching a copy from a remote service) or to delete.
#include "applet/appletcard.h"

namespace bvk::applet {

class TLogBox;

class LogDlg : public AppletCard {
 public:
  LogDlg();

  bool SaveData() override;
  void SetData() override;
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  // Its changes count through the other cards.
  bool IsDirty() override { return false; }
  void EvCommand(int id, ui::Notify notify) override;

  void UpdateLogList();
  TLogBox* LogBox() const;

 protected:
  void SetupWindow() override;

 private:
  void EnableModes(bool local);
  void ShowLog();
  void ClearLog();
  void ChooseDirectory();
  void ChooseDataSource();
};

}  // namespace bvk::applet
