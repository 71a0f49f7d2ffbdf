#pragma once
// Mouse clicks as a user gives them: on the view's viewport at the row's rectangle, so the view
// makes the row current and selects it in its own order. Header only (QtTest).
#include <QAbstractItemView>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

namespace bvk::testing {

// The middle of the row's visible part: a row wider than the view is clicked where it shows.
inline QPoint RowCentre(QTreeWidget* view, QTreeWidgetItem* item) {
  view->scrollToItem(item);
  const QRect row = view->visualItemRect(item);
  const QRect shown = row.intersected(view->viewport()->rect());
  return shown.isEmpty() ? row.center() : shown.center();
}

inline void ClickRow(QTreeWidget* view, QTreeWidgetItem* item, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(view->viewport(), button, Qt::NoModifier, RowCentre(view, item));
}

inline void DoubleClickRow(QTreeWidget* view, QTreeWidgetItem* item) {
  const QPoint at = RowCentre(view, item);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

inline void ClickRow(QListWidget* view, QListWidgetItem* item) {
  view->scrollToItem(item);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualItemRect(item).center());
}

// A click on the empty part below the last row.
inline void ClickEmpty(QAbstractItemView* view) {
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(4, view->viewport()->height() - 3));
}

}  // namespace bvk::testing
