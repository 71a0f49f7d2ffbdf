#pragma once
// The directory chooser (dialog 100, "Choose Directory") and its drive list. Directories are
// those of this machine, or of the service's machine through the session (GETSTREAM DRIVES and
// DIREC). There is one drive, "/". A directory not read yet carries the placeholder child "~",
// so that it shows as expandable; each directory is read once. The caller's path changes only
// on OK. A session lost meanwhile leaves the level empty and disables OK.
#include <QComboBox>
#include <QTreeWidget>

#include <string>

#include "uikit/uidialog.h"

namespace bvk::admin {

class AdminChannel;

// The drive list: items of a type (2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk), a
// letter (here "/") and a label.
class DriveBox : public QComboBox {
 public:
  explicit DriveBox(QWidget* parent = nullptr);
  void AddDrive(int type, char letter, const QString& label);
  // 1 with the selected drive's letter, 0 when none is selected.
  int GetSelectedDrive(char& letter) const;
  // Tree image of the selected drive's type: 2 gives 0, 4 gives 3, 5 gives 2, 6 gives 4, others
  // 1; 0 when none is selected.
  int GetSelectedDriveImage() const;
  // Selects the first drive whose letter is the path's first character; 1 when there is one.
  int SelectDrive(const QString& path);
};

class ChooseDirDialog : public ui::UiDialog {
 public:
  // path: in and out (255 bytes); session: null in local mode; server: for the caption.
  ChooseDirDialog(QWidget* parent, std::string& path, AdminChannel* session, const QString& server);
  void EvCommand(int id, ui::Notify notify) override;

  QTreeWidget* Tree() const;
  DriveBox* Drives() const;
  // Path of a tree node: the names from the drive down, joined with "/".
  static QString GetNodePath(const QTreeWidgetItem* node);
  int DirectoryReads() const { return reads_; }

 protected:
  void SetupWindow() override;
  // Scrolls the chosen directory into view once the dialog has its size.
  void showEvent(QShowEvent* event) override;
  void CmOk() override;

 private:
  void ShowDrive(const QString& path);
  void FillDirectoryNode(QTreeWidgetItem* node);
  void ReadLocal(QTreeWidgetItem* node, const std::string& path);
  bool ReadRemote(QTreeWidgetItem* node, const std::string& path);
  bool Remote() const;

  std::string& path_;
  AdminChannel* session_;
  QString server_;
  int reads_ = 0;
  bool lost_ = false;
};

}  // namespace bvk::admin
