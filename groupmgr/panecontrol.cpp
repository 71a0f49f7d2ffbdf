/*
 * Pages are swapped in TPaneControl's zero-margin layout: the new page is reparented, set up and
 * shown before the old one is removed, hidden and destroyed later. A page's Save button (900)
 * follows two conditions together: the modified flag and CanSave.
 */
#include "groupmgr/panecontrol.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "uikit/uiservices.h"

namespace bvk::groupmgr {

TPaneDialog::TPaneDialog(int resourceId, QWidget* parent) : UiPage(parent), resourceId_(resourceId) {}

void TPaneDialog::SetModified(bool modified) {
  modified_ = modified;
  // Clearing the flag always disables Save, whatever CanSave answers.
  Enable({900}, modified && CanSave());
}

bool TPaneDialog::IsModified() const { return modified_ && CanSave(); }

void TPaneDialog::EvCommand(int id, ui::Notify notify) {
  if (notify != ui::Notify::kClick) return;
  if (id == ui::kIdHelp) ui::Services().Help(resourceId_);
  // The result of Save is not used here.
  if (id == 900) Save();
}

void TPaneDialog::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc never close an embedded dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) return;
  if (event->key() == Qt::Key_F1) {
    EvCommand(ui::kIdHelp, ui::Notify::kClick);
    return;
  }
  UiPage::keyPressEvent(event);
}

TPaneControl::TPaneControl(QWidget* parent) : QWidget(parent) {
  setObjectName("c11111");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

TPaneControl::~TPaneControl() = default;

void TPaneControl::SetPaneDialog(TPaneDialog* dialog) {
  // Held in a QPointer, an old page already destroyed elsewhere reads as null and is skipped.
  QPointer<TPaneDialog> old = dialog_;
  dialog_ = dialog;
  if (dialog) {
    dialog->setParent(this);
    layout()->addWidget(dialog);
    dialog->Setup();
    dialog->show();
  }
  // Setting the page that is already shown keeps it: it is added and set up again but not deleted.
  if (old && old != dialog) {
    layout()->removeWidget(old);
    old->hide();
    // deleteLater waits for the event loop, so this also works when the call comes from the old
    // page's own handler.
    old->deleteLater();
  }
}

}  // namespace bvk::groupmgr
