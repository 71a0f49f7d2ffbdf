#include "uikit/controls.h"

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

}  // namespace bvk::ui
