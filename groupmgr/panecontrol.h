#pragma once
// The right half of the manager: TPaneControl hosts one embedded dialog (TPaneDialog) over its
// whole area and replaces it when another item is selected. An embedded dialog never closes
// itself (Enter and Esc do nothing); it has a modified flag and a Save button (900) that is
// enabled while there are changes that can be saved.
#include <QPointer>
#include <QWidget>

#include "uikit/uidialog.h"

namespace bvk::groupmgr {

class TPaneDialog : public ui::UiPage {
 public:
  explicit TPaneDialog(int resourceId, QWidget* parent = nullptr);
  void SetModified(bool modified);
  // There are changes that can be saved.
  bool IsModified() const;
  virtual bool CanSave() const { return true; }
  // False when the save failed; the dialog keeps its changes.
  virtual bool Save() { return true; }
  void EvCommand(int id, ui::Notify notify) override;
  int ResourceId() const { return resourceId_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int resourceId_;
  bool modified_ = false;
};

class TPaneControl : public QWidget {
 public:
  explicit TPaneControl(QWidget* parent = nullptr);
  ~TPaneControl() override;
  // Shows the new dialog (set up at once) and destroys the previous one; null empties the pane.
  void SetPaneDialog(TPaneDialog* dialog);
  TPaneDialog* PaneDialog() const { return dialog_; }

 private:
  QPointer<TPaneDialog> dialog_;
};

}  // namespace bvk::groupmgr
