#pragma once
// The ODBC data-source chooser (dialog 3000, "ODBC Manager") and its login (dialog 3010,
// "ODBC Login..."). The chooser lists this machine's system data sources; "Check tables" and
// "Create tables" run only without a session. A login the data source refuses shows the
// failure and never offers to drop and create the table.
#include <string>

#include "uikit/uidialog.h"

namespace bvk::admin {

class AdminChannel;

constexpr size_t kOdbcFieldWidth = 128;

struct OdbcLogChoice {
  std::string dsn;
  std::string table;
  std::string login;
  std::string password;
};

class ODBCLogin : public ui::UiDialog {
 public:
  ODBCLogin(QWidget* parent, const std::string& dsn, OdbcLogChoice& values);
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  bool CanOk() const;
  std::string dsn_;
  OdbcLogChoice& values_;
};

class ChooseDSNDlg : public ui::UiDialog {
 public:
  ChooseDSNDlg(QWidget* parent, OdbcLogChoice& values, AdminChannel* session);
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  void SetupWindow() override;
  void CmOk() override;

 private:
  void EnableButtons();
  void CheckTables();
  void CreateTables();
  // Creates the table with the wait cursor and reports; false when it failed (dialog cancelled).
  bool CreateAndReport(const OdbcLogChoice& copy);
  void Finish(const OdbcLogChoice& copy);
  QString Selected() const;

  OdbcLogChoice& values_;
  AdminChannel* session_;
  bool installed_ = false;
};

}  // namespace bvk::admin
