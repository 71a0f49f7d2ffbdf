#pragma once
// The flat tool bar of the main frame: buttons that show only their picture until the pointer
// is over them (then a raised frame; pressed, a sunken one with the picture one pixel right and
// down; disabled, an embossed picture), etched grooves as separators, and an etched groove along
// the bar's top and bottom edges.
#include <QAction>
#include <QToolBar>
#include <QImage>
#include <QToolButton>

namespace bvk::groupmgr {

// The parts of a glyph that a disabled button draws embossed: its opaque dark pixels, opaque
// black in the mask; everything else transparent.
QImage EmbossMask(const QImage& picture);

class TButtonGadget97 : public QToolButton {
 public:
  // The button is the glyph's size plus 5 pixels each way.
  TButtonGadget97(QAction* action, const QSize& glyph, QWidget* parent = nullptr);
  QSize sizeHint() const override { return glyph_ + QSize(5, 5); }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool IsHot() const { return hot_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize glyph_;
  bool hot_ = false;
};

class TSeparatorGadget97 : public QWidget {
 public:
  // A height of 0 or less takes the width.
  TSeparatorGadget97(int width, int height, QWidget* parent = nullptr);
  QSize sizeHint() const override { return size_; }
  // The x of the grey groove line (the white one follows it).
  int GrooveX() const { return size_.width() / 2; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize size_;
};

class TControlbar97 : public QToolBar {
 public:
  explicit TControlbar97(QWidget* parent = nullptr);
  TButtonGadget97* AddButton(QAction* action, const QSize& glyph);
  void AddSeparator(int width, int height);
  int LargestGadgetHeight() const { return largest_.height(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize largest_;
};

}  // namespace bvk::groupmgr
