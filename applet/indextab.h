#pragma once
// The sheet's owner-drawn tab strip (control 29000): it parents and places the cards, paints
// the tabs as a stack of index cards from TIndexTabModel, turns cards on clicks and keys, and
// passes the data protocol on to every card in tab order. Exactly one card is shown: the
// selected one.
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "applet/indextabmodel.h"

namespace bvk::applet {

class TIndexCard;

constexpr int kStripId = 29000;

class TIndexTab : public QWidget {
 public:
  TIndexTab(QWidget* parent, int rows, long style, int tabWidth);
  ~TIndexTab() override;

  void Add(const QString& title, TIndexCard* card, bool enabled);
  int Count() const { return model_.Count(); }
  TIndexCard* Card(int index) const;
  TIndexCard* SelectedCard() const;
  const TIndexTabModel& Model() const { return model_; }

  // Parents and sets up every card in tab order, sizes the strip to the largest card and shows
  // the first enabled one.
  void SetupStrip();
  void DestroyCards();

  bool SaveCardData();
  void SetCardData();
  bool SetDirty(bool dirty);
  bool IsDirty() const;

  bool IsTabSelected(int index) const { return model_.Selected() == index; }
  bool IsTabEnabled(int index) const { return model_.IsTabEnabled(index); }
  void EnableTab(int index, bool enable);
  void SelectTab(int index);
  void SetCardFocus(bool forward);
  // Page Up and Page Down turn the tab; true when the key was one of them.
  bool TurnByKey(int key);

  int GetMouseTab(const QPoint& point) const;
  QRect GetTabRect(int index) const;
  bool GetDesiredSize(QSize& size) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  TIndexTabModel::Measure Measurer() const;
  void PlaceCards();
  void ShowOnly(int index);
  void DrawTab(class QPainter& painter, int index);

  TIndexTabModel model_;
  std::vector<QPointer<TIndexCard>> cards_;
  QFont boldFont_;
  QSize desired_;
};

}  // namespace bvk::applet
