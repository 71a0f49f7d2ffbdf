#pragma once
// The thin layer over the list and tree controls of the cards and editors, by control id: a list
// is a QTreeWidget shown as a report (items addressed by index), a tree a QTreeWidget (items by
// pointer). Images are indexes into the control's image list. No state of its own.
#include <QIcon>
#include <QList>
#include <QString>

class QTreeWidgetItem;

namespace bvk::ui {
class UiControls;
}

namespace bvk::applet {

using ui::UiControls;

struct ListItem {
  int index = -1;    // below 0: after the last item
  QString text;      // column 0
  int image = -1;    // none
  qint64 data = 0;
  bool selected = false;
};

enum class ImageListKind { kSmall, kNormal, kState };
enum class TreeRelation { kChild, kNext, kPrevious, kParent, kCaret, kRoot };

int ListInsertItem(UiControls& dlg, int id, ListItem item);
// True when the read failed.
bool ListGetItem(UiControls& dlg, int id, int index, ListItem& item);
bool ListSetItem(UiControls& dlg, int id, ListItem item);
int ListDeleteItem(UiControls& dlg, int id, int index);
QString ListGetItemText(UiControls& dlg, int id, int index);
int ListGetCount(UiControls& dlg, int id);
int ListGetSelCount(UiControls& dlg, int id);
int ListFirstSelected(UiControls& dlg, int id);
QList<QIcon> ListSetImageList(UiControls& dlg, int id, const QList<QIcon>& images, ImageListKind kind);
// Width only when above 0; format (Qt alignment) only when 0 or more; a column below 0 is 0.
int ListInsertColumn(UiControls& dlg, int id, const QString& caption, int column, int width, int format);

QTreeWidgetItem* TreeInsertItem(UiControls& dlg, int id, QTreeWidgetItem* parent, const QString& text, int image);
int TreeDeleteItem(UiControls& dlg, int id, QTreeWidgetItem* item);
QString TreeGetItem(UiControls& dlg, int id, QTreeWidgetItem* item);
// A selected image below 0 is the image. True when the change failed.
bool TreeSetItemImage(UiControls& dlg, int id, QTreeWidgetItem* item, int image, int selectedImage);
QTreeWidgetItem* TreeGetNextItem(UiControls& dlg, int id, TreeRelation relation, QTreeWidgetItem* item);
QTreeWidgetItem* TreeGetCaret(UiControls& dlg, int id);
QList<QIcon> TreeSetImageList(UiControls& dlg, int id, const QList<QIcon>& images);
void RepaintControl(UiControls& dlg, int id);

// The image index an item shows (-1 none).
int ItemImage(const QTreeWidgetItem* item);

}  // namespace bvk::applet
