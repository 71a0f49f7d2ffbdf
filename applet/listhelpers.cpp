/*
 * Maps the id-based list and tree calls onto QTreeWidget. Each item keeps its 64-bit data under
 * Qt::UserRole and its image index under the next role. The control's icons live in a dynamic
 * property on the view, so any call can turn an index into an icon. Every helper first looks the
 * control up by id and treats a missing one as failure, giving -1, 0, null, an empty value or true
 * by its return type. List helpers address top-level rows by position, and tree helpers take item
 * pointers.
 */
#include "applet/listhelpers.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "uikit/uidialog.h"

namespace bvk::applet {

namespace {

constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;
constexpr int kDataRole = Qt::UserRole;
// This dynamic property on the view holds its icon list as a QVariant.
constexpr const char* kImagesProperty = "bvkImages";

QTreeWidget* View(UiControls& dlg, int id) { return dlg.ControlAs<QTreeWidget>(id); }

QList<QIcon> Images(const QTreeWidget* view) { return view->property(kImagesProperty).value<QList<QIcon>>(); }

void ApplyImage(QTreeWidget* view, QTreeWidgetItem* item, int image) {
  item->setData(0, kImageRole, image);
  const QList<QIcon> images = Images(view);
  // The icon is looked up once, now. An index outside the list shows no icon, and a list set later
  // leaves the icons already applied unchanged.
  item->setIcon(0, image >= 0 && image < images.size() ? images[image] : QIcon());
}

}  // namespace

int ItemImage(const QTreeWidgetItem* item) {
  if (!item) return -1;
  const QVariant v = item->data(0, kImageRole);
  // An item that never had an image stored reports -1.
  return v.isValid() ? v.toInt() : -1;
}

int ListInsertItem(UiControls& dlg, int id, ListItem item) {
  QTreeWidget* view = View(dlg, id);
  if (!view) return -1;
  const int count = view->topLevelItemCount();
  // A negative or too large index appends, and the index actually used is returned.
  if (item.index < 0 || item.index > count) item.index = count;
  auto* row = new QTreeWidgetItem;
  row->setText(0, item.text);
  row->setData(0, kDataRole, item.data);
  view->insertTopLevelItem(item.index, row);
  // The image and then the selection are applied only after the row is in the view.
  ApplyImage(view, row, item.image);
  row->setSelected(item.selected);
  return item.index;
}

bool ListGetItem(UiControls& dlg, int id, int index, ListItem& item) {
  QTreeWidget* view = View(dlg, id);
  QTreeWidgetItem* row = view ? view->topLevelItem(index) : nullptr;
  // The result is inverted: true means there is no such row, and item is left untouched.
  if (!row) return true;
  // On success every field of item is overwritten, index included.
  item = {index, row->text(0), ItemImage(row), row->data(0, kDataRole).toLongLong(), row->isSelected()};
  return false;
}

bool ListSetItem(UiControls& dlg, int id, ListItem item) {
  QTreeWidget* view = View(dlg, id);
  QTreeWidgetItem* row = view ? view->topLevelItem(item.index) : nullptr;
  // Only an existing row is changed; unlike insert, an index past the end does not append.
  if (!row) return true;
  row->setText(0, item.text);
  row->setData(0, kDataRole, item.data);
  ApplyImage(view, row, item.image);
  row->setSelected(item.selected);
  return false;
}

int ListDeleteItem(UiControls& dlg, int id, int index) {
  QTreeWidget* view = View(dlg, id);
  if (!view || index < 0 || index >= view->topLevelItemCount()) return 0;
  // takeTopLevelItem removes the row from the view and hands it over, so it is deleted here. The
  // return value is the number of rows removed.
  delete view->takeTopLevelItem(index);
  return 1;
}

QString ListGetItemText(UiControls& dlg, int id, int index) {
  QTreeWidget* view = View(dlg, id);
  QTreeWidgetItem* row = view ? view->topLevelItem(index) : nullptr;
  return row ? row->text(0) : QString();
}

int ListGetCount(UiControls& dlg, int id) {
  QTreeWidget* view = View(dlg, id);
  return view ? view->topLevelItemCount() : 0;
}

int ListGetSelCount(UiControls& dlg, int id) {
  QTreeWidget* view = View(dlg, id);
  return view ? static_cast<int>(view->selectedItems().size()) : 0;
}

int ListFirstSelected(UiControls& dlg, int id) {
  QTreeWidget* view = View(dlg, id);
  if (!view) return -1;
  // Returns the lowest selected index, or -1 when nothing is selected.
  for (int i = 0; i < view->topLevelItemCount(); ++i)
    if (view->topLevelItem(i)->isSelected()) return i;
  return -1;
}

QList<QIcon> ListSetImageList(UiControls& dlg, int id, const QList<QIcon>& images, ImageListKind) {
  QTreeWidget* view = View(dlg, id);
  if (!view) return {};
  // The kind is not looked at, and the old list goes back to the caller. Items keep the icons they
  // already have until their image is applied again.
  QList<QIcon> old = Images(view);
  view->setProperty(kImagesProperty, QVariant::fromValue(images));
  return old;
}

int ListInsertColumn(UiControls& dlg, int id, const QString& caption, int column, int width, int format) {
  QTreeWidget* view = View(dlg, id);
  if (!view) return -1;
  if (column < 0) column = 0;
  QTreeWidgetItem* header = view->headerItem();
  const int count = view->columnCount();
  // A fresh view has one column of its own: the first insert names it.
  const bool fresh = count == 1 && !view->property("bvkColumns").toBool();
  if (!fresh) {
    view->setColumnCount(count + 1);
    // A column past the end appends. Captions from the insert point on move one column right, so
    // A, B with an insert at 0 become new, A, B; only header texts move, not item texts or widths.
    column = std::min(column, count);
    for (int c = count; c > column; --c) header->setText(c, header->text(c - 1));
  } else {
    column = 0;
  }
  view->setProperty("bvkColumns", true);
  header->setText(column, caption);
  if (width > 0) view->setColumnWidth(column, width);
  // Format 0 means left and vertically centred; any other value is taken as Qt alignment flags.
  if (format >= 0) header->setTextAlignment(column, format == 0 ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter) : Qt::Alignment(format));
  return column;
}

QTreeWidgetItem* TreeInsertItem(UiControls& dlg, int id, QTreeWidgetItem* parent, const QString& text, int image) {
  QTreeWidget* view = View(dlg, id);
  if (!view) return nullptr;
  auto* item = new QTreeWidgetItem(QStringList{text});
  // New items go at the end of their parent, or at the end of the top level when there is no
  // parent.
  if (parent) parent->addChild(item);
  else view->addTopLevelItem(item);
  ApplyImage(view, item, image);
  // The selected image starts equal to the image.
  item->setData(0, kSelectedImageRole, image);
  return item;
}

int TreeDeleteItem(UiControls& dlg, int id, QTreeWidgetItem* item) {
  if (!View(dlg, id) || !item) return 0;
  // Deleting a QTreeWidgetItem detaches it from its parent or view and deletes its children too.
  delete item;
  return 1;
}

QString TreeGetItem(UiControls& dlg, int id, QTreeWidgetItem* item) {
  return View(dlg, id) && item ? item->text(0) : QString();
}

bool TreeSetItemImage(UiControls& dlg, int id, QTreeWidgetItem* item, int image, int selectedImage) {
  QTreeWidget* view = View(dlg, id);
  // Inverted like ListGetItem: true when there is no view or no item.
  if (!view || !item) return true;
  ApplyImage(view, item, image);
  item->setData(0, kSelectedImageRole, selectedImage < 0 ? image : selectedImage);
  return false;
}

QTreeWidgetItem* TreeGetNextItem(UiControls& dlg, int id, TreeRelation relation, QTreeWidgetItem* item) {
  QTreeWidget* view = View(dlg, id);
  if (!view) return nullptr;
  switch (relation) {
    case TreeRelation::kRoot: return view->topLevelItem(0);
    case TreeRelation::kCaret: return view->currentItem();
    // With no item, the first child is the first top-level item, as for kRoot.
    case TreeRelation::kChild: return item ? item->child(0) : view->topLevelItem(0);
    // A top-level item has no parent, so this gives null for it.
    case TreeRelation::kParent: return item ? item->parent() : nullptr;
    case TreeRelation::kNext:
    case TreeRelation::kPrevious: {
      if (!item) return nullptr;
      const int step = relation == TreeRelation::kNext ? 1 : -1;
      QTreeWidgetItem* parent = item->parent();
      const int at = (parent ? parent->indexOfChild(item) : view->indexOfTopLevelItem(item)) + step;
      // A sibling index past either end gives null, as child and topLevelItem do out of range.
      return parent ? parent->child(at) : view->topLevelItem(at);
    }
  }
  return nullptr;
}

QTreeWidgetItem* TreeGetCaret(UiControls& dlg, int id) {
  QTreeWidget* view = View(dlg, id);
  return view ? view->currentItem() : nullptr;
}

QList<QIcon> TreeSetImageList(UiControls& dlg, int id, const QList<QIcon>& images) {
  // A tree keeps one image list, stored the same way as a list's.
  return ListSetImageList(dlg, id, images, ImageListKind::kNormal);
}

void RepaintControl(UiControls& dlg, int id) {
  // Schedules a repaint of the view's viewport, and only when the control is found.
  if (QTreeWidget* view = View(dlg, id)) view->viewport()->update();
}

}  // namespace bvk::applet
