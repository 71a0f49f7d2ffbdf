/*
 * Builds recurring dialog controls, naming each one with UiControls::Named by its numeric id.
 */
#include "uikit/controls.h"

#include <QHeaderView>
#include <QPushButton>

#include "uikit/textlimit.h"
#include "uikit/uidialog.h"

namespace bvk::ui {

QLineEdit* NamedEdit(int id, int widthBytes, bool password) {
  auto* edit = UiControls::Named(new QLineEdit, id);
  LimitEdit(edit, widthBytes, true);
  if (password) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QTreeWidget* NamedTree(int id) {
  auto* tree = UiControls::Named(new QTreeWidget, id);
  tree->setHeaderHidden(true);
  return tree;
}

void ScrollSideways(QTreeWidget* tree) {
  // Without stretching, the column keeps its content width rather than the view's width, and the
  // scroll bar appears once a row is wider than the view.
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QDialogButtonBox* HelpOkCancel() {
  auto* buttons = new QDialogButtonBox;
  // The roles decide where the box places each button and whether it emits accepted or rejected;
  // setDefault makes Enter press OK.
  buttons->addButton(UiControls::Named(new QPushButton("Help"), kIdHelp), QDialogButtonBox::HelpRole);
  auto* ok = UiControls::Named(new QPushButton("OK"), kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(UiControls::Named(new QPushButton("Cancel"), kIdCancel), QDialogButtonBox::RejectRole);
  return buttons;
}

}  // namespace bvk::ui
